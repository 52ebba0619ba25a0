#include <fstream>
#include <memory>

#include "blobs/object_store.h"
#include "controllers/controllers.h"

namespace dravik {

namespace {

// Blob answers are bytes, so their handlers write the answer themselves; failures still leave
// as the JSON envelope, whose message the previews show.
void serve_object(AppContext& ctx, const httplib::Request& req, httplib::Response& res,
                  bool download) {
  auto fail = [&res](const Error& e) { http::write_envelope_error(res, e.status, e.message); };
  std::string ref = req.get_param_value("ref");
  if (ref.empty()) return fail(bad_request("The request names no blob reference (ref)."));
  std::string connection = req.get_param_value("connectionId");
  if (connection.empty()) connection = req.get_header_value("X-Connection-Id");
  if (connection.empty())
    return fail(bad_request("The request names no connection (connectionId)."));
  auto bound = ctx.connections->bound(connection);
  if (!bound) return fail(bound.error());
  auto object = bound.value().engine->find_object(bound.value().record.project, ref);
  if (!object) return fail(object.error());
  const auto& obj = object.value();

  std::string mime = req.get_param_value("mimeType");
  if (!blobs::valid_mime_type(mime)) mime = obj.mime_type;
  if (!blobs::valid_mime_type(mime)) mime = "application/octet-stream";
  std::string name = req.get_param_value("filename");
  if (name.empty()) name = obj.file_name;

  auto range = blobs::parse_range(req.get_header_value("Range"), obj.size);
  if (!range) {
    res.set_header("Content-Range", "bytes */" + std::to_string(obj.size));
    return fail(range.error());
  }
  auto file = std::make_shared<std::ifstream>(obj.file, std::ios::binary);
  if (!*file) return fail(not_found("The blob reference names no stored object."));
  if (!range.value()) {
    // A Range header we do not serve (several ranges, another unit) is ignored and the whole
    // object answers. The HTTP library would otherwise cut it itself, and its multipart answer
    // for a streamed body gives every part a total length of 0. The request object is the
    // library's own mutable one, handed to handlers as const.
    const_cast<httplib::Request&>(req).ranges.clear();
  }

  res.set_header("Accept-Ranges", "bytes");
  res.set_header("Content-Disposition",
                 blobs::content_disposition(download ? "attachment" : "inline", name));
  // Stored bytes are never run as a page of this server's origin, whatever their type says.
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Content-Security-Policy", "sandbox");
  res.set_header("Cache-Control", "private, max-age=300");
  // A satisfiable single range is cut by the HTTP library, which answers 206 with its
  // Content-Range when the handler leaves the status open.
  const std::int64_t first = 0, length = obj.size;
  res.set_content_provider(
      static_cast<std::size_t>(length), mime,
      [file, first](std::size_t offset, std::size_t len, httplib::DataSink& sink) {
        char buf[64 * 1024];
        file->clear();
        file->seekg(static_cast<std::streamoff>(first) + static_cast<std::streamoff>(offset));
        std::size_t chunk = std::min(len, sizeof buf);
        file->read(buf, static_cast<std::streamsize>(chunk));
        auto got = static_cast<std::size_t>(file->gcount());
        if (got == 0) return false;
        return sink.write(buf, got);
      });
}

}  // namespace

void register_blob_routes(http::Router& router, AppContext& ctx) {
  router.raw("GET", "/api/v1/blob/download",
             [&ctx](const httplib::Request& req, httplib::Response& res) {
               serve_object(ctx, req, res, true);
             });
  router.raw("GET", "/api/v1/blob/preview",
             [&ctx](const httplib::Request& req, httplib::Response& res) {
               serve_object(ctx, req, res, false);
             });
}

}  // namespace dravik
