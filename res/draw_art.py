#!/usr/bin/python3
"""Draws the program's art: icon 127 and logo bitmap 134.

Needs the Debian packages python3-pil and fonts-liberation. Run it from any
folder; it writes next to itself:
  icon127.png  64 x 64, 32-bit RGBA: a handheld scanner on a yellow ground
  icon127.ico  the same image as a Windows icon (one 64 x 64, 32-bit image)
  logo134.bmp  191 x 56, 8-bit palette: the blue word logo on white; white
               outside its top-left 186 x 45, and white is drawn transparent
The build does not run this script; the images are committed.
"""
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

HERE = Path(__file__).resolve().parent
FONT = Path("/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf")
SCALE = 8  # drawn this much larger, then reduced: smooth edges

YELLOW = (255, 205, 30, 255)
YELLOW_EDGE = (214, 160, 0, 255)
BODY = (52, 58, 70, 255)
BODY_LIGHT = (96, 104, 120, 255)
GRIP = (30, 33, 40, 255)
WINDOW = (200, 20, 20, 255)
BEAM = (255, 40, 40, 255)
LOGO_BLUE = (0, 70, 190)
WHITE = (255, 255, 255)


def draw_icon():
    size = 64 * SCALE
    image = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)

    def s(*points):
        return [round(p * SCALE) for p in points]

    # The yellow ground: a rounded square with a darker rim.
    draw.rounded_rectangle(s(1, 1, 63, 63), radius=12 * SCALE, fill=YELLOW_EDGE)
    draw.rounded_rectangle(s(3, 3, 61, 61), radius=10 * SCALE, fill=YELLOW)

    # The laser fan from the scanner's window towards the lower right.
    draw.polygon(s(45, 19, 60, 34, 60, 44), fill=(255, 120, 60, 140))
    draw.line(s(45, 20, 60, 40), fill=BEAM, width=SCALE)

    # The scanner: a head tilted down to the right, a handle down to the left.
    head = s(9, 10, 40, 10, 48, 16, 48, 24, 41, 29, 20, 29, 9, 22)
    draw.polygon(head, fill=BODY)
    draw.polygon(s(11, 12, 39, 12, 45, 16, 14, 16), fill=BODY_LIGHT)
    handle = s(14, 26, 28, 26, 22, 54, 19, 57, 11, 57, 9, 53)
    draw.polygon(handle, fill=GRIP)
    # Trigger.
    draw.polygon(s(29, 29, 33, 29, 30, 38, 27, 37), fill=GRIP)
    # The scan window at the front of the head.
    draw.polygon(s(44, 15, 48, 17, 48, 23, 44, 26), fill=WINDOW)
    # A status light and a grip seam.
    draw.ellipse(s(15, 19, 19, 23), fill=(40, 220, 90, 255))
    draw.line(s(20, 32, 15, 52), fill=BODY_LIGHT, width=SCALE)

    return image.resize((64, 64), Image.LANCZOS)


def draw_logo():
    # The letters, in blue on white, kept inside the top-left 186 x 45.
    width, height = 186 * SCALE, 45 * SCALE
    coverage = Image.new("L", (width, height), 0)
    draw = ImageDraw.Draw(coverage)
    font = ImageFont.truetype(str(FONT), 34 * SCALE)
    text = "CORVANE"
    left, top, right, bottom = draw.textbbox((0, 0), text, font=font)
    x = (width - (right - left)) // 2 - left
    y = 2 * SCALE - top
    draw.text((x, y), text, font=font, fill=255)
    # A swoosh under the word.
    draw.rounded_rectangle((6 * SCALE, 39 * SCALE, 180 * SCALE, 42 * SCALE),
                           radius=SCALE, fill=255)
    coverage = coverage.resize((186, 45), Image.LANCZOS)

    # Pure blue where covered, pure white where not; the few edge pixels get
    # blends. Faint edges become white so that, with white drawn transparent,
    # no pale fringe shows on the window's face.
    logo = Image.new("RGB", (191, 56), WHITE)
    pixels = logo.load()
    for py in range(45):
        for px in range(186):
            c = coverage.getpixel((px, py)) / 255.0
            if c < 0.3:
                continue
            c = min(1.0, c * 1.25)
            pixels[px, py] = tuple(round(b * c + w * (1 - c)) for b, w in zip(LOGO_BLUE, WHITE))

    # An 8-bit palette: white first, then the blends of blue.
    palette = []
    for i in range(256):
        c = i / 255.0
        palette.extend(round(w * (1 - c) + b * c) for b, w in zip(LOGO_BLUE, WHITE))
    index_of = {tuple(palette[i * 3:i * 3 + 3]): i for i in range(256)}
    indexed = Image.new("P", logo.size, 0)
    indexed.putpalette(palette)
    source = logo.load()
    target = indexed.load()
    for py in range(logo.height):
        for px in range(logo.width):
            rgb = source[px, py]
            if rgb in index_of:
                target[px, py] = index_of[rgb]
            else:
                # The nearest blend by distance from white.
                level = round((255 - rgb[0]) / (255 - LOGO_BLUE[0]) * 255)
                target[px, py] = max(0, min(255, level))
    return indexed


def main():
    icon = draw_icon()
    icon.save(HERE / "icon127.png")
    icon.save(HERE / "icon127.ico", sizes=[(64, 64)], bitmap_format="bmp")
    draw_logo().save(HERE / "logo134.bmp")


if __name__ == "__main__":
    main()
