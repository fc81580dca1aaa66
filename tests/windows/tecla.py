"""Presses a key on the X display of $DISPLAY, as a person at the keyboard would (XTest), for the
windows of the programs under test: tecla.py Return | Escape [WINDOW]. With a window id (as xwininfo
gives it) the key goes to that window: without a window manager nothing else gives it the focus
back after a box closed."""

import ctypes
import sys

TECLAS = {"Return": 0xFF0D, "Escape": 0xFF1B}

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

if len(sys.argv) not in (2, 3) or sys.argv[1] not in TECLAS:
    sys.exit("uso: tecla.py " + " | ".join(TECLAS) + " [JANELA]")
tela = x11.XOpenDisplay(None)
if not tela:
    sys.exit("tecla.py: no X display")
if len(sys.argv) == 3:
    x11.XSetInputFocus(tela, int(sys.argv[2], 0), 2, 0)  # RevertToParent, CurrentTime
    x11.XSync(tela, 0)
codigo = x11.XKeysymToKeycode(tela, TECLAS[sys.argv[1]])
xtst.XTestFakeKeyEvent(tela, codigo, 1, 0)
xtst.XTestFakeKeyEvent(tela, codigo, 0, 0)
x11.XFlush(tela)
x11.XCloseDisplay(tela)
