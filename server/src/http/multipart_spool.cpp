/*
 * Drives the library's multipart reader with two callbacks. One runs at each part header: it
 * closes the previous part, then opens a numbered file or picks a field. The other runs for each
 * data chunk and writes or appends it. The first failure is kept in failure and ends reading by
 * returning false. After reading, any failure removes every spooled file.
 */
#include "http/multipart_spool.h"

#include <fstream>
#include <memory>
#include <optional>

namespace dravik::http {

namespace fs = std::filesystem;

Result<SpooledForm> spool_multipart(const httplib::Request& req,
                                    const httplib::ContentReader& reader, const fs::path& dir,
                                    const SpoolLimits& limits) {
  if (!req.is_multipart_form_data())
    return bad_request("The upload must be sent as multipart/form-data.");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return internal_error("cannot prepare the upload folder: " + ec.message());

  SpooledForm form;
  std::optional<Error> failure;
  std::unique_ptr<std::ofstream> out;  // the file part being written, if any
  std::string* field = nullptr;        // the plain field being read, if any
  bool skipping = false;               // a repeated plain field: its value is dropped

  // Runs at each new part and once at the end, so a write error that only shows on flush still
  // fails the upload.
  auto finish_part = [&]() -> bool {
    if (out) {
      out->flush();
      bool good = out->good();
      out.reset();
      if (!good) {
        failure = internal_error("cannot write the upload to disk");
        return false;
      }
    }
    field = nullptr;
    skipping = false;
    return true;
  };

  bool read = reader(
      [&](const httplib::MultipartFormData& part) {
        if (!finish_part()) return false;
        if (!part.filename.empty()) {
          if (form.files.size() >= limits.max_files) {
            failure = Error{
                413, "The upload has more than " + std::to_string(limits.max_files) + " files."};
            return false;
          }
          // Files are named by arrival index (part-0, part-1 and so on), never by the client's
          // name. size starts at zero and grows with each chunk.
          SpooledFile f{part.name, part.filename, part.content_type,
                        dir / ("part-" + std::to_string(form.files.size())), 0};
          out = std::make_unique<std::ofstream>(f.path, std::ios::binary | std::ios::trunc);
          if (!*out) {
            failure = internal_error("cannot write the upload to disk");
            return false;
          }
          form.files.push_back(std::move(f));
        } else if (form.fields.count(part.name)) {
          skipping = true;
        } else {
          field = &form.fields[part.name];
        }
        return true;
      },
      [&](const char* data, std::size_t len) {
        if (out) {
          out->write(data, static_cast<std::streamsize>(len));
          form.files.back().size += len;
          if (!out->good()) {
            failure = internal_error("cannot write the upload to disk");
            return false;
          }
        } else if (field) {
          if (field->size() + len > limits.max_field_bytes) {
            failure = Error{413, "A form field of the upload is too large."};
            return false;
          }
          field->append(data, len);
        } else if (!skipping) {
          failure = bad_request("The upload is not a valid multipart form.");
          return false;
        }
        return true;
      });
  bool closed = finish_part();
  if (!read || !closed || failure) {
    // ec is reused here, so a failed removal is ignored and the original error is still returned.
    for (const auto& f : form.files) fs::remove(f.path, ec);
    if (failure) return *failure;
    return bad_request("The upload ended before it was complete.");
  }
  return form;
}

}  // namespace dravik::http
