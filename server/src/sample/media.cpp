/*
 * Builds small synthetic media files in memory, each returned as a byte string: a PNG picture, a
 * one-page PDF, a WAV tone and an MP4 video. Each format is put together by hand from
 * length-prefixed pieces. PNG chunks carry CRC-32, the PDF ends in a cross-reference table of byte
 * offsets, the WAV uses little-endian RIFF fields, and the MP4 nests ISO BMFF boxes around an
 * H.264 stream. Each `variant` value chooses patterns and colours, and the same arguments always
 * give the same bytes. The video's macroblocks carry raw pixel samples written through BitWriter,
 * so no encoder is involved, and zlib supplies PNG's deflate and CRC.
 */
#include "sample/media.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace dravik::sample {

namespace {

// Big-endian: 13 becomes the bytes 00 00 00 0D.
void put_be32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

// Little-endian, low byte first, `bytes` bytes long: v=16 with 2 bytes gives 10 00.
void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The length counts the data only, while the CRC covers the type and the data but not the length.
// For IEND, with no data, the chunk is length 0, then "IEND", then its CRC.
void png_chunk(std::string& out, const char* type, const std::string& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                 static_cast<uInt>(body.size()))));
}

}  // namespace

// Each row is a filter byte 0 followed by width*3 RGB bytes, so the raw size is (3w+1)*h, which is
// 26 bytes for a 4×2 picture. variant % 4 picks the pattern, and the rest of variant tints it.
std::string make_png(int width, int height, std::uint32_t variant) {
  std::string raw;
  raw.reserve(static_cast<std::size_t>((width * 3 + 1) * height));
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < width; ++x) {
      int r, g, b;
      switch (variant % 4) {
        case 0:  // diagonal gradient
          // Red rises across the picture and green down it. Blue lies within 128..255, so variant
          // 4 gives 128 + 148 % 128 = 148.
          r = x * 255 / width, g = y * 255 / height, b = 128 + static_cast<int>(variant * 37 % 128);
          break;
        case 1: {  // checkerboard
          // 8×8 pixel squares alternate by the parity of x/8 + y/8.
          bool on = ((x / 8) + (y / 8)) % 2 == 0;
          r = on ? 240 : 30, g = on ? 200 : 60, b = on ? static_cast<int>(variant * 53 % 256) : 90;
          break;
        }
        case 2: {  // concentric rings
          double d = std::hypot(x - width / 2.0, y - height / 2.0);
          // sin's range of -1..1 maps to 0..255, and rings repeat every 6π (about 18.8) pixels of
          // distance from the centre. variant shifts their phase.
          int v = static_cast<int>(127.5 + 127.5 * std::sin(d / 3.0 + variant));
          r = v, g = 255 - v, b = 180;
          break;
        }
        default:  // horizontal bands
          // Bands six rows tall alternate between red levels 250 and 20.
          r = (y / 6) % 2 ? 250 : 20, g = static_cast<int>(variant * 71 % 256), b = x * 255 / width;
      }
      raw += static_cast<char>(r);
      raw += static_cast<char>(g);
      raw += static_cast<char>(b);
    }
  }
  // compressBound gives the worst-case size. compress2 at level 9 then replaces `len` with the
  // size actually written, which the resize keeps.
  uLongf len = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(len, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &len,
            reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 9);
  packed.resize(len);

  // The fixed eight-byte signature that begins every PNG.
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put_be32(ihdr, static_cast<std::uint32_t>(width));
  put_be32(ihdr, static_cast<std::uint32_t>(height));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, no interlace
  // The chunk order IHDR, IDAT, IEND is the one PNG requires.
  png_chunk(png, "IHDR", ihdr);
  png_chunk(png, "IDAT", packed);
  png_chunk(png, "IEND", "");
  return png;
}

std::string make_pdf(const std::string& title, const std::vector<std::string>& lines) {
  // Parentheses and backslashes end or escape PDF literal strings, so each gets a backslash: a(b)
  // becomes a\(b\). Every other byte passes through unchanged.
  auto escape = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '(' || c == ')' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  };
  std::string content = "BT /F1 18 Tf 72 740 Td (" + escape(title) + ") Tj ET\n";
  // The title sits 740 points up from the bottom-left corner. Body lines start at 710 and each
  // comes 16 points lower, so the third is at 678.
  int y = 710;
  for (const auto& l : lines) {
    content += "BT /F1 11 Tf 72 " + std::to_string(y) + " Td (" + escape(l) + ") Tj ET\n";
    y -= 16;
  }
  // Objects are numbered from 1 in this order, and the references ("2 0 R" and so on) depend on
  // it: catalog 1, pages 2, page 3, contents 4, font 5. /Length must equal the byte count of
  // `content`.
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
    // Records each object's byte offset from the start of the file for the cross-reference table.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  // One subsection starts at object 0, the free entry with generation 65535, so the count is
  // objects+1.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : offsets) {
    char line[32];
    // Each entry is exactly 20 bytes: a 10-digit offset, space, 5-digit generation, space, n,
    // space and newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  // startxref gives the byte offset of the "xref" keyword, recorded before the table was added.
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string make_wav(double frequency_hz, int milliseconds) {
  const int rate = 8000;
  // 8000 samples per second of mono 16-bit PCM, so 250 ms gives 2000 samples.
  const int samples = rate * milliseconds / 1000;
  const double pi = 3.14159265358979323846;
  std::string data;
  data.reserve(static_cast<std::size_t>(samples) * 2);
  for (int i = 0; i < samples; ++i) {
    // The amplitude ramps up over the first 400 samples (50 ms) and down over the last 400; sample
    // 100 plays at 0.25. The peak is 12000.
    double fade = std::min({1.0, i / 400.0, (samples - i) / 400.0});
    auto v = static_cast<std::int16_t>(
        std::lround(12000.0 * fade * std::sin(2 * pi * frequency_hz * i / rate)));
    put_le(data, static_cast<std::uint16_t>(v), 2);
  }
  std::string wav = "RIFF";
  // The RIFF size is 36 plus the data size: 4 bytes for "WAVE", 8 for the fmt header, 16 for its
  // body and 8 for the data header.
  put_le(wav, static_cast<std::uint32_t>(36 + data.size()), 4);
  wav += "WAVEfmt ";
  put_le(wav, 16, 4);
  put_le(wav, 1, 2);  // PCM
  put_le(wav, 1, 2);  // mono
  put_le(wav, rate, 4);
  // Byte rate is rate × 2 bytes per mono 16-bit sample, 16000 here, followed by the block size 2
  // and 16 bits per sample.
  put_le(wav, rate * 2, 4);
  put_le(wav, 2, 2);
  put_le(wav, 16, 2);
  wav += "data";
  put_le(wav, static_cast<std::uint32_t>(data.size()), 4);
  return wav + data;
}

namespace {

// Writes an H.264 bit stream: fixed-width fields and Exp-Golomb codes.
class BitWriter {
 public:
  // Writes the low `count` bits of `value`, most significant first.
  void bits(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  void bit(unsigned b) {
    // Bits fill `cur_` from the right, and a byte moves to `out_` once eight are collected. A
    // partial byte stays pending until align_zero or finish.
    cur_ = static_cast<std::uint8_t>((cur_ << 1) | (b & 1));
    if (++n_ == 8) {
      out_ += static_cast<char>(cur_);
      cur_ = 0;
      n_ = 0;
    }
  }
  // Exp-Golomb: with x = v+1 and len = floor(log2 x), it writes len zeros, then x in len+1 bits.
  // v=0 gives "1", and v=25 gives 0000 then 11010.
  void ue(std::uint32_t v) {
    std::uint32_t x = v + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    bits(0, len);
    bits(x, len + 1);
  }
  // Maps signed to unsigned: 1 becomes 1, -1 becomes 2, 2 becomes 3 and 0 becomes 0.
  void se(std::int32_t v) { ue(v <= 0 ? static_cast<std::uint32_t>(-2 * v) : 2 * v - 1); }
  bool aligned() const { return n_ == 0; }
  void align_zero() {
    while (n_) bit(0);
  }
  // rbsp_trailing_bits
  std::string finish() {
    // A stop bit of 1, then zeros up to the byte boundary.
    bit(1);
    align_zero();
    return out_;
  }

 private:
  // Completed bytes; `cur_` holds the pending bits and `n_` counts them (0..7).
  std::string out_;
  std::uint8_t cur_ = 0;
  int n_ = 0;
};

// A NAL unit: header byte, then the payload with emulation-prevention bytes.
std::string nal(int ref_idc, int type, const std::string& rbsp) {
  // The forbidden bit is 0, ref_idc goes in bits 6..5 and type in the low five, so ref 3 with type
  // 7 gives 0x67.
  std::string out(1, static_cast<char>((ref_idc << 5) | type));
  int zeros = 0;
  for (char ch : rbsp) {
    auto c = static_cast<unsigned char>(ch);
    // After two zero bytes, any byte of 0..3 gets 03 inserted before it, so 00 00 01 becomes 00 00
    // 03 01 and the payload holds no start-code pattern. The zero count restarts because 03 is not
    // zero.
    if (zeros >= 2 && c <= 3) {
      out += '\x03';
      zeros = 0;
    }
    out += ch;
    zeros = c == 0 ? zeros + 1 : 0;
  }
  return out;
}

// Written into both the SPS and the avcC record, which must agree.
constexpr int kProfile = 66, kConstraints = 0xC0, kLevel = 30;

// An ISO BMFF box.
std::string box(const char* type, const std::string& body) {
  std::string out;
  // The size includes the box's own eight-byte header of size and type.
  put_be32(out, static_cast<std::uint32_t>(8 + body.size()));
  return out + std::string(type, 4) + body;
}
std::string full_box(const char* type, std::uint32_t version_flags, const std::string& body) {
  std::string vf;
  // Version sits in the top byte and flags in the low 24 bits, so 3 means version 0 with flags 3.
  put_be32(vf, version_flags);
  return box(type, vf + body);
}
void put_be16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}
std::string matrix() {
  std::string m;
  // The identity matrix, in 16.16 fixed point except the last entry in 2.30; both 0x00010000 and
  // 0x40000000 stand for 1.0.
  for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u})
    put_be32(m, v);
  return m;
}

}  // namespace

std::string make_mp4(int width, int height, int frames, int fps, std::uint32_t variant) {
  // Pictures are coded in whole 16×16 macroblocks and any remainder is dropped, so a width of 40
  // gives 2 macroblocks (32 pixels). Width and height must be at least 16, or the minus-1 fields
  // below wrap around.
  const int mbw = width / 16, mbh = height / 16;
  std::string sps, pps;
  {
    BitWriter w;
    w.bits(kProfile, 8);
    w.bits(kConstraints, 8);
    w.bits(kLevel, 8);
    w.ue(0);   // seq_parameter_set_id
    w.ue(0);   // log2_max_frame_num_minus4
    w.ue(2);   // pic_order_cnt_type: output order is decoding order
    w.ue(0);   // max_num_ref_frames
    w.bit(0);  // gaps_in_frame_num_value_allowed_flag
    w.ue(static_cast<std::uint32_t>(mbw - 1));
    w.ue(static_cast<std::uint32_t>(mbh - 1));
    w.bit(1);  // frame_mbs_only_flag
    w.bit(1);  // direct_8x8_inference_flag
    w.bit(0);  // frame_cropping_flag
    w.bit(0);  // vui_parameters_present_flag
    // SPS is NAL type 7, PPS type 8 and the IDR slice type 5, all with ref_idc 3.
    sps = nal(3, 7, w.finish());
  }
  {
    BitWriter w;
    w.ue(0);       // pic_parameter_set_id
    w.ue(0);       // seq_parameter_set_id
    w.bit(0);      // entropy_coding_mode_flag: CAVLC
    w.bit(0);      // bottom_field_pic_order_in_frame_present_flag
    w.ue(0);       // num_slice_groups_minus1
    w.ue(0);       // num_ref_idx_l0_default_active_minus1
    w.ue(0);       // num_ref_idx_l1_default_active_minus1
    w.bit(0);      // weighted_pred_flag
    w.bits(0, 2);  // weighted_bipred_idc
    w.se(0);       // pic_init_qp_minus26
    w.se(0);       // pic_init_qs_minus26
    w.se(0);       // chroma_qp_index_offset
    w.bit(0);      // deblocking_filter_control_present_flag
    w.bit(0);      // constrained_intra_pred_flag
    w.bit(0);      // redundant_pic_cnt_present_flag
    pps = nal(3, 8, w.finish());
  }

  // Keeps each sample within 1..254 before truncating it to an integer.
  auto clamp = [](double v) { return static_cast<unsigned>(std::clamp(v, 1.0, 254.0)); };
  std::vector<std::string> samples;
  for (int f = 0; f < frames; ++f) {
    BitWriter w;
    w.ue(0);                                  // first_mb_in_slice
    w.ue(7);                                  // slice_type: I, all slices of the picture
    w.ue(0);                                  // pic_parameter_set_id
    // Four bits because log2_max_frame_num_minus4 is 0. Every picture is an IDR, so frame_num is
    // always 0.
    w.bits(0, 4);                             // frame_num
    w.ue(static_cast<std::uint32_t>(f % 2));  // idr_pic_id differs between neighbouring IDRs
    w.bit(0);                                 // no_output_of_prior_pics_flag
    w.bit(0);                                 // long_term_reference_flag
    w.se(0);                                  // slice_qp_delta
    // A bright square travels across a gradient; the variant picks its colour and path.
    const int box_size = std::max(8, width / 4);
    // The square moves linearly from x=0 on the first frame to width-box_size on the last. With
    // width 64, a box of 16 and 5 frames, bx goes 0, 12, 24, 36, 48. max(1, …) keeps a single
    // frame from dividing by zero.
    const int bx = (f * (width - box_size)) / std::max(1, frames - 1);
    const int by =
        variant % 2 ? (height - box_size) / 2 : (f * (height - box_size)) / std::max(1, frames - 1);
    auto rgb = [&](int x, int y, double& r, double& g, double& b) {
      bool inside = x >= bx && x < bx + box_size && y >= by && y < by + box_size;
      if (inside) {
        r = variant % 3 == 0 ? 250 : 40;
        g = variant % 3 == 1 ? 230 : 60;
        b = variant % 3 == 2 ? 240 : 50;
      } else {
        r = 30 + 120.0 * x / width;
        g = 40 + 100.0 * y / height;
        b = 90 + 60.0 * f / std::max(1, frames);
      }
    };
    for (int my = 0; my < mbh; ++my)
      for (int mx = 0; mx < mbw; ++mx) {
        w.ue(25);  // mb_type I_PCM
        w.align_zero();
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x) {
            double r, g, b;
            rgb(mx * 16 + x, my * 16 + y, r, g, b);
            // Studio-range RGB to Y: white (255, 255, 255) gives about 235.
            w.bits(clamp(16 + 0.257 * r + 0.504 * g + 0.098 * b), 8);
          }
        for (int plane = 0; plane < 2; ++plane)
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
              double r, g, b;
              // 4:2:0 chroma takes one sample per 2×2 pixel block, from its top-left pixel. Plane
              // 0 is Cb and plane 1 is Cr.
              rgb(mx * 16 + x * 2, my * 16 + y * 2, r, g, b);
              double v = plane == 0 ? 128 - 0.148 * r - 0.291 * g + 0.439 * b
                                    : 128 + 0.439 * r - 0.368 * g - 0.071 * b;
              w.bits(clamp(v), 8);
            }
      }
    std::string slice = nal(3, 5, w.finish());
    std::string sample;
    // Each sample is a four-byte big-endian length followed by the NAL unit, matching the
    // four-byte length size declared in avcC.
    put_be32(sample, static_cast<std::uint32_t>(slice.size()));
    samples.push_back(sample + slice);
  }

  const std::uint32_t timescale = 1000;
  // Ticks are milliseconds and delta is rounded down, so 30 fps gives 33 and 30 frames last 990
  // ms. fps must be at least 1, and above 1000 delta becomes 0.
  const std::uint32_t delta = timescale / static_cast<std::uint32_t>(fps);
  const std::uint32_t duration = delta * static_cast<std::uint32_t>(frames);

  std::string avcc;
  avcc += static_cast<char>(1);
  avcc += static_cast<char>(kProfile);
  avcc += static_cast<char>(kConstraints);
  avcc += static_cast<char>(kLevel);
  avcc += static_cast<char>(0xFF);  // four-byte NAL lengths
  avcc += static_cast<char>(0xE1);  // one SPS
  put_be16(avcc, static_cast<std::uint32_t>(sps.size()));
  avcc += sps;
  avcc += static_cast<char>(1);  // one PPS
  put_be16(avcc, static_cast<std::uint32_t>(pps.size()));
  avcc += pps;

  // The sample entry holds 6 reserved bytes, the data reference index, 16 zero bytes, width and
  // height, and 72 dpi both ways in 16.16. After those come a reserved word, frame count 1, a
  // 32-byte empty name, depth 24 (0x18) and -1 (0xFFFF).
  std::string avc1(6, '\0');
  put_be16(avc1, 1);  // data_reference_index
  avc1 += std::string(16, '\0');
  put_be16(avc1, static_cast<std::uint32_t>(width));
  put_be16(avc1, static_cast<std::uint32_t>(height));
  put_be32(avc1, 0x00480000);
  put_be32(avc1, 0x00480000);
  put_be32(avc1, 0);
  put_be16(avc1, 1);  // frame_count
  avc1 += std::string(32, '\0');
  put_be16(avc1, 0x18);
  put_be16(avc1, 0xFFFF);
  avc1 += box("avcC", avcc);

  // Every frame goes in one chunk: stts has one run of `frames` samples each `delta` long, and
  // stsc puts all frames in chunk 1. stsz with size 0 lists each sample's size, and stco gives the
  // chunk's single offset. The frames must therefore lie back to back in mdat, in order.
  auto build_moov = [&](std::uint32_t chunk_offset) {
    std::string stsd;
    put_be32(stsd, 1);
    stsd += box("avc1", avc1);
    std::string stts;
    put_be32(stts, 1);
    put_be32(stts, static_cast<std::uint32_t>(frames));
    put_be32(stts, delta);
    std::string stsc;
    put_be32(stsc, 1);
    put_be32(stsc, 1);
    put_be32(stsc, static_cast<std::uint32_t>(frames));
    put_be32(stsc, 1);
    std::string stsz;
    put_be32(stsz, 0);
    put_be32(stsz, static_cast<std::uint32_t>(frames));
    for (const auto& smp : samples) put_be32(stsz, static_cast<std::uint32_t>(smp.size()));
    std::string stco;
    put_be32(stco, 1);
    put_be32(stco, chunk_offset);
    std::string stbl = box("stbl", full_box("stsd", 0, stsd) + full_box("stts", 0, stts) +
                                       full_box("stsc", 0, stsc) + full_box("stsz", 0, stsz) +
                                       full_box("stco", 0, stco));
    std::string dref;
    put_be32(dref, 1);
    // Flag 1 means the media data is in this same file.
    dref += full_box("url ", 1, "");
    std::string vmhd(8, '\0');
    std::string minf =
        box("minf", full_box("vmhd", 1, vmhd) + box("dinf", full_box("dref", 0, dref)) + stbl);
    std::string mdhd;
    put_be32(mdhd, 0);
    put_be32(mdhd, 0);
    put_be32(mdhd, timescale);
    put_be32(mdhd, duration);
    put_be16(mdhd, 0x55C4);  // language "und"
    put_be16(mdhd, 0);
    std::string hdlr(4, '\0');
    hdlr += "vide";
    hdlr += std::string(12, '\0');
    hdlr += std::string("VideoHandler") + '\0';
    std::string mdia = box("mdia", full_box("mdhd", 0, mdhd) + full_box("hdlr", 0, hdlr) + minf);
    std::string tkhd;
    put_be32(tkhd, 0);
    put_be32(tkhd, 0);
    put_be32(tkhd, 1);  // track_ID
    put_be32(tkhd, 0);
    put_be32(tkhd, duration);
    tkhd += std::string(8, '\0');
    put_be16(tkhd, 0);  // layer
    put_be16(tkhd, 0);  // alternate_group
    put_be16(tkhd, 0);  // volume
    put_be16(tkhd, 0);
    tkhd += matrix();
    put_be32(tkhd, static_cast<std::uint32_t>(width) << 16);
    put_be32(tkhd, static_cast<std::uint32_t>(height) << 16);
    // tkhd flags 3 mark the track as enabled and in the movie.
    std::string trak = box("trak", full_box("tkhd", 3, tkhd) + mdia);
    std::string mvhd;
    put_be32(mvhd, 0);
    put_be32(mvhd, 0);
    put_be32(mvhd, timescale);
    put_be32(mvhd, duration);
    put_be32(mvhd, 0x00010000);  // rate
    put_be16(mvhd, 0x0100);      // volume
    mvhd += std::string(10, '\0');
    mvhd += matrix();
    mvhd += std::string(24, '\0');
    put_be32(mvhd, 2);  // next_track_ID
    return box("moov", full_box("mvhd", 0, mvhd) + trak);
  };

  // The major brand is isom with minor version 0x200, followed by the compatible brands.
  std::string ftyp_body = "isom";
  put_be32(ftyp_body, 0x200);
  ftyp_body += "isomiso2avc1mp41";
  std::string ftyp = box("ftyp", ftyp_body);
  // The movie box comes first so a player can start before the data arrives; its size does
  // not depend on the offset it records.
  std::string moov = build_moov(0);
  std::string mdat_body;
  for (const auto& smp : samples) mdat_body += smp;
  // Data starts after ftyp, moov and mdat's own eight-byte header. The second build gives the same
  // size as the first, so this offset stays exact.
  moov = build_moov(static_cast<std::uint32_t>(ftyp.size() + moov.size() + 8));
  return ftyp + moov + box("mdat", mdat_body);
}

}  // namespace dravik::sample
