// kivano_desktop_icon: draws the program's icon resource as the desktop's icon theme wants it,
// PNG files of the theme's sizes and one SVG, so the menu shows the icon the phone shows.
// Usage: kivano_desktop_icon OUTPUT_FOLDER NAME, which writes OUTPUT_FOLDER/<N>x<N>/apps/NAME.png
// and OUTPUT_FOLDER/scalable/apps/NAME.svg.
#include <QDir>
#include <QImage>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/ui/resources.h"
#include "res/ids.h"
#include "res/resources.h"

namespace {

const IconImage* LargestImageFitting(const IconResource& icon, int size) {
  const IconImage* best = nullptr;
  for (const IconImage& image : icon.images) {
    if (size % image.size == 0 && (!best || image.size > best->size)) best = &image;
  }
  return best;
}

std::uint32_t ColourOf(const IconResource& icon, char letter) {
  for (const auto& [l, argb] : icon.palette) {
    if (l == letter) return argb;
  }
  return 0;  // '.' and unknown letters: transparent
}

// Whole resource pixels only: the icon is pixel art, and blurred edges would betray it.
QImage Drawn(const IconResource& icon, const IconImage& image, int size) {
  const int scale = size / image.size;
  QImage pixels(size, size, QImage::Format_ARGB32);
  pixels.fill(Qt::transparent);
  for (int y = 0; y < size; ++y) {
    const std::string& row = image.rows[static_cast<std::size_t>(y / scale)];
    for (int x = 0; x < size; ++x) {
      const auto column = static_cast<std::size_t>(x / scale);
      if (column < row.size()) pixels.setPixel(x, y, ColourOf(icon, row[column]));
    }
  }
  return pixels;
}

// One rectangle per run of equal pixels in a row, edges kept crisp at every size.
std::string Svg(const IconResource& icon, const IconImage& image) {
  const std::string side = std::to_string(image.size);
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + side + "\" height=\"" +
                    side + "\" viewBox=\"0 0 " + side + " " + side +
                    "\" shape-rendering=\"crispEdges\">\n";
  for (std::size_t y = 0; y < image.rows.size(); ++y) {
    const std::string& row = image.rows[y];
    for (std::size_t x = 0; x < row.size();) {
      std::size_t end = x;
      while (end < row.size() && row[end] == row[x]) ++end;
      if (const std::uint32_t argb = ColourOf(icon, row[x]); (argb >> 24) != 0) {
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%06X", argb & 0xFFFFFF);
        svg += "  <rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
               std::to_string(end - x) + "\" height=\"1\" fill=\"" + colour + "\"/>\n";
      }
      x = end;
    }
  }
  return svg + "</svg>\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kivano_desktop_icon OUTPUT_FOLDER NAME\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);
  const IconResource* icon = nullptr;
  for (const IconResource& each : KivanoResources().icons) {
    if (each.id == IDR_MAINFRAME) icon = &each;
  }
  if (!icon || icon->images.empty()) return 1;
  for (const int size : {16, 32, 48, 64, 128, 256}) {
    const IconImage* image = LargestImageFitting(*icon, size);
    if (!image) continue;
    const QString folder = out + QStringLiteral("/%1x%1/apps").arg(size);
    if (!QDir().mkpath(folder) || !Drawn(*icon, *image, size).save(folder + "/" + name + ".png")) {
      std::fprintf(stderr, "kivano_desktop_icon: cannot write %s\n", qPrintable(folder));
      return 1;
    }
  }
  const IconImage* largest = &icon->images.front();
  for (const IconImage& image : icon->images) {
    if (image.size > largest->size) largest = &image;
  }
  const QString folder = out + "/scalable/apps";
  if (!QDir().mkpath(folder)) return 1;
  std::ofstream svg((folder + "/" + name + ".svg").toStdString());
  if (!(svg << Svg(*icon, *largest)) || !svg.flush()) {
    std::fprintf(stderr, "kivano_desktop_icon: cannot write %s\n", qPrintable(folder));
    return 1;
  }
  return 0;
}
