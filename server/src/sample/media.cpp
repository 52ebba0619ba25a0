#include "sample/media.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace dravik::sample {

namespace {

void put_be32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void png_chunk(std::string& out, const char* type, const std::string& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                 static_cast<uInt>(body.size()))));
}

}  // namespace

std::string make_png(int width, int height, std::uint32_t variant) {
  std::string raw;
  raw.reserve(static_cast<std::size_t>((width * 3 + 1) * height));
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < width; ++x) {
      int r, g, b;
      switch (variant % 4) {
        case 0:  // diagonal gradient
          r = x * 255 / width, g = y * 255 / height, b = 128 + static_cast<int>(variant * 37 % 128);
          break;
        case 1: {  // checkerboard
          bool on = ((x / 8) + (y / 8)) % 2 == 0;
          r = on ? 240 : 30, g = on ? 200 : 60, b = on ? static_cast<int>(variant * 53 % 256) : 90;
          break;
        }
        case 2: {  // concentric rings
          double d = std::hypot(x - width / 2.0, y - height / 2.0);
          int v = static_cast<int>(127.5 + 127.5 * std::sin(d / 3.0 + variant));
          r = v, g = 255 - v, b = 180;
          break;
        }
        default:  // horizontal bands
          r = (y / 6) % 2 ? 250 : 20, g = static_cast<int>(variant * 71 % 256), b = x * 255 / width;
      }
      raw += static_cast<char>(r);
      raw += static_cast<char>(g);
      raw += static_cast<char>(b);
    }
  }
  uLongf len = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(len, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &len,
            reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 9);
  packed.resize(len);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put_be32(ihdr, static_cast<std::uint32_t>(width));
  put_be32(ihdr, static_cast<std::uint32_t>(height));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, no interlace
  png_chunk(png, "IHDR", ihdr);
  png_chunk(png, "IDAT", packed);
  png_chunk(png, "IEND", "");
  return png;
}

std::string make_pdf(const std::string& title, const std::vector<std::string>& lines) {
  auto escape = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '(' || c == ')' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  };
  std::string content = "BT /F1 18 Tf 72 740 Td (" + escape(title) + ") Tj ET\n";
  int y = 710;
  for (const auto& l : lines) {
    content += "BT /F1 11 Tf 72 " + std::to_string(y) + " Td (" + escape(l) + ") Tj ET\n";
    y -= 16;
  }
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string make_wav(double frequency_hz, int milliseconds) {
  const int rate = 8000;
  const int samples = rate * milliseconds / 1000;
  const double pi = 3.14159265358979323846;
  std::string data;
  data.reserve(static_cast<std::size_t>(samples) * 2);
  for (int i = 0; i < samples; ++i) {
    double fade = std::min({1.0, i / 400.0, (samples - i) / 400.0});
    auto v = static_cast<std::int16_t>(
        std::lround(12000.0 * fade * std::sin(2 * pi * frequency_hz * i / rate)));
    put_le(data, static_cast<std::uint16_t>(v), 2);
  }
  std::string wav = "RIFF";
  put_le(wav, static_cast<std::uint32_t>(36 + data.size()), 4);
  wav += "WAVEfmt ";
  put_le(wav, 16, 4);
  put_le(wav, 1, 2);  // PCM
  put_le(wav, 1, 2);  // mono
  put_le(wav, rate, 4);
  put_le(wav, rate * 2, 4);
  put_le(wav, 2, 2);
  put_le(wav, 16, 2);
  wav += "data";
  put_le(wav, static_cast<std::uint32_t>(data.size()), 4);
  return wav + data;
}

}  // namespace dravik::sample
