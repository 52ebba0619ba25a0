#pragma once

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "util/result.h"

// Multipart uploads read straight to disk: file parts go to files in a directory of the
// caller's, plain fields stay in memory under a small cap. Any route that accepts large files
// shares this instead of holding a request body in memory.
namespace dravik::http {

struct SpooledFile {
  std::string field;         // the form field's name
  std::string file_name;     // as the client sent it; not a path to trust
  std::string content_type;  // as the client sent it
  std::filesystem::path path;
  std::uint64_t size = 0;
};

struct SpooledForm {
  std::map<std::string, std::string> fields;  // plain fields, the first value of each name
  std::vector<SpooledFile> files;             // in the order they arrived
};

struct SpoolLimits {
  std::size_t max_field_bytes = 4 << 20;  // a plain field (a JSON manifest, say)
  std::size_t max_files = 10000;
};

// Reads a multipart request into `dir` (created when missing). When the body is cut off, is
// not multipart or breaks a limit, the files written so far are removed and the error says
// why; the caller removes `dir` itself.
Result<SpooledForm> spool_multipart(const httplib::Request& req,
                                    const httplib::ContentReader& reader,
                                    const std::filesystem::path& dir,
                                    const SpoolLimits& limits = {});

}  // namespace dravik::http
