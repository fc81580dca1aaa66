#!/usr/bin/env python3
"""Turns an X window dump (xwd, 24/32 bits per pixel, TrueColor) into a PNG: xwd2png.py IN.xwd OUT.png"""
import struct
import sys
import zlib


def main(entrada, saida):
    dados = open(entrada, "rb").read()
    campos = struct.unpack(">25I", dados[:100])
    tamanho_cabecalho, _, formato, _, largura, altura = campos[:6]
    ordem, bits_por_pixel, bytes_por_linha = campos[7], campos[11], campos[12]
    mascaras = campos[14:17]
    cores = campos[19]
    if formato != 2 or bits_por_pixel not in (24, 32):
        sys.exit("xwd2png: only ZPixmap dumps of 24 or 32 bits per pixel")
    inicio = tamanho_cabecalho + cores * 12
    passo = bits_por_pixel // 8
    deslocamentos = [(m & -m).bit_length() - 1 for m in mascaras]
    linhas = bytearray()
    for y in range(altura):
        linhas.append(0)
        base = inicio + y * bytes_por_linha
        for x in range(largura):
            bruto = dados[base + x * passo: base + x * passo + passo]
            pixel = int.from_bytes(bruto, "little" if ordem == 0 else "big")
            linhas.extend((pixel & m) >> d for m, d in zip(mascaras, deslocamentos))

    def pedaco(tipo, conteudo):
        return struct.pack(">I", len(conteudo)) + tipo + conteudo + struct.pack(">I", zlib.crc32(tipo + conteudo))

    png = b"\x89PNG\r\n\x1a\n" + pedaco(b"IHDR", struct.pack(">IIBBBBB", largura, altura, 8, 2, 0, 0, 0))
    png += pedaco(b"IDAT", zlib.compress(bytes(linhas), 9)) + pedaco(b"IEND", b"")
    open(saida, "wb").write(png)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
