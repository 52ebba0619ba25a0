#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Small but real files for the sample warehouse's binary column, made here so the sample needs
// no bundled assets: each is a complete, valid file of its format.
namespace dravik::sample {

// An RGB PNG of width × height pixels with a pattern chosen by `variant`.
std::string make_png(int width, int height, std::uint32_t variant);
// A one-page PDF with a title and lines of text (ASCII).
std::string make_pdf(const std::string& title, const std::vector<std::string>& lines);
// A 16-bit mono PCM WAV of a tone (with a short fade in and out) at 8 kHz.
std::string make_wav(double frequency_hz, int milliseconds);

}  // namespace dravik::sample
