"""The installer's pictures from the firm's logo: the side picture of the welcome and finish pages
(164 x 314) and the header picture of the inner pages (150 x 57), both BMP as the installer takes
them. The logo is fitted whole into each at its own proportions, centred on white: the installer
would otherwise stretch a picture of another shape to its place.

Usage: figuras-instalador.py LOGO.png LATERAL.bmp CABECALHO.bmp
Runs with Debian's Python and its Pillow (python3-pil)."""

import sys

from PIL import Image


def ajustada(logo, largura, altura, margem):
    quadro = Image.new("RGB", (largura, altura), "white")
    espaco = (largura - 2 * margem, altura - 2 * margem)
    escala = min(espaco[0] / logo.width, espaco[1] / logo.height)
    tamanho = (max(1, round(logo.width * escala)), max(1, round(logo.height * escala)))
    figura = logo.resize(tamanho, Image.LANCZOS)
    return quadro, figura


def principal(origem, lateral, cabecalho):
    logo = Image.open(origem).convert("RGBA")
    # The side picture: the logo across its upper part, where the page's text leaves it alone.
    quadro, figura = ajustada(logo, 164, 164, 12)
    lado = Image.new("RGB", (164, 314), "white")
    lado.paste(figura, ((164 - figura.width) // 2, 12 + (140 - figura.height) // 2), figura)
    lado.save(lateral, "BMP")
    quadro, figura = ajustada(logo, 150, 57, 4)
    quadro.paste(figura, ((150 - figura.width) // 2, (57 - figura.height) // 2), figura)
    quadro.save(cabecalho, "BMP")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("uso: figuras-instalador.py LOGO.png LATERAL.bmp CABECALHO.bmp")
    principal(*sys.argv[1:])
