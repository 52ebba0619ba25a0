/*
 * Exposes a read-only WebDAV share under /dav/. Each connected local warehouse connection appears
 * as a top-level folder, its file-browser volumes appear as second-level folders, and the volume's
 * entries sit below them. Every request path goes through resolve, which turns the path segments
 * into a Target naming the mount, the volume and the entry. PROPFIND renders Targets as a
 * multistatus document, and GET renders folders as an HTML listing and streams a file from the
 * object its entry references. Mounts are rebuilt from the connection list on each call, and write
 * methods answer 405.
 */
#include <fstream>
#include <memory>

#include "blobs/object_store.h"
#include "controllers/controllers.h"
#include "filebrowser/service.h"
#include "http/guarded_server.h"
#include "webdav/dav.h"

namespace dravik {

namespace {

// Matches /dav and anything beneath it; capture 1 is the part after /dav, which is empty for the
// share root.
constexpr const char* kPattern = R"(/dav(/.*)?)";
constexpr const char* kAllow = "OPTIONS, PROPFIND, GET, HEAD";

// A connected local warehouse connection as a top-level folder.
struct Mount {
  std::string folder;
  connections::BoundConnection bound;
  std::shared_ptr<warehouse::LocalWarehouse> wh;
};

// Keeps only connected connections whose engine is a LocalWarehouse. A folder name has '/' and
// control characters replaced with '_', and a name already taken gets " (" + id + ")" appended, so
// two connections named "Sales" yield distinct folders.
std::vector<Mount> mounts(AppContext& ctx) {
  std::vector<Mount> out;
  for (const auto& record : ctx.connections->list()) {
    if (!record.connected) continue;
    auto bound = ctx.connections->bound(record.id);
    if (!bound) continue;
    auto wh = std::dynamic_pointer_cast<warehouse::LocalWarehouse>(bound.value().engine);
    if (!wh) continue;
    std::string folder = record.name;
    for (auto& c : folder)
      if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
    for (const auto& m : out)
      if (m.folder == folder) folder += " (" + record.id + ")";
    out.push_back({folder, bound.value(), wh});
  }
  return out;
}

// Builds an href from encoded segments, with a trailing '/' for collections: {"a","b"} gives
// /dav/a/b/ as a collection and /dav/a/b as a file, and no segments give /dav/.
std::string href_of(const std::vector<std::string>& segments, bool collection) {
  std::string h = "/dav/";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    h += webdav::encode_segment(segments[i]);
    if (i + 1 < segments.size() || collection) h += '/';
  }
  return h;
}

webdav::Resource folder_resource(const std::vector<std::string>& segments, std::string name) {
  return {href_of(segments, true), std::move(name), true, 0, "", 0, ""};
}

// Splits the entry path at each '/' and appends the pieces to base, so a path "x/y" under {mount,
// volume} yields four segments. The tag is version-size, empty for directories, and matches the
// ETag header that GET sends.
webdav::Resource entry_resource(std::vector<std::string> base, const filebrowser::Entry& e) {
  std::size_t start = 0;
  while (start <= e.path.size()) {
    auto slash = e.path.find('/', start);
    if (slash == std::string::npos) slash = e.path.size();
    base.push_back(e.path.substr(start, slash - start));
    start = slash + 1;
  }
  return {href_of(base, e.directory),
          e.name,
          e.directory,
          e.size,
          e.mime_type,
          e.updated_at_ms,
          e.directory ? std::string() : std::to_string(e.version) + "-" + std::to_string(e.size)};
}

// What a /dav/ path names.
struct Target {
  std::vector<std::string> segments;
  std::optional<Mount> mount;
  std::shared_ptr<filebrowser::Volumes> volumes;
  std::string root_id;
  std::optional<filebrowser::Entry> entry;  // below a volume
};

// Segment 0 names a mount, segment 1 a volume root id, and the rest a path inside that volume
// joined by '/'. An unknown mount or an invalid root id answers 404. Shallower paths return early
// with only the fields they reach filled in.
Result<Target> resolve(AppContext& ctx, const std::string& below) {
  auto segments = webdav::split_path(below);
  if (!segments) return segments.error();
  Target t{segments.value(), std::nullopt, nullptr, "", std::nullopt};
  const auto& s = t.segments;
  if (s.empty()) return t;
  for (auto& m : mounts(ctx))
    if (m.folder == s[0]) t.mount = m;
  if (!t.mount) return not_found("No such folder.");
  if (s.size() == 1) return t;
  auto v = ctx.file_browser->volumes(t.mount->wh, t.mount->bound.record.project);
  if (!v) return v.error();
  t.volumes = v.value();
  if (!filebrowser::check_root_id(s[1])) return not_found("No such volume.");
  t.root_id = s[1];
  std::string path;
  for (std::size_t i = 2; i < s.size(); ++i) path += (path.empty() ? "" : "/") + s[i];
  if (path.empty()) {
    // The volume itself: listing its top proves it exists.
    auto page = t.volumes->list(t.root_id, "", std::nullopt, 1);
    if (!page) return page.error();
    return t;
  }
  auto e = t.volumes->stat(t.root_id, path);
  if (!e) return e.error();
  t.entry = e.value();
  return t;
}

// Follows the next cursor page by page at kMaxPageSize until a page has none, collecting every
// child of parent; an error on any page abandons the whole listing.
Result<std::vector<filebrowser::Entry>> all_entries(filebrowser::Volumes& v,
                                                    const std::string& root,
                                                    const std::string& parent) {
  std::vector<filebrowser::Entry> out;
  std::optional<filebrowser::Cursor> after;
  for (;;) {
    auto page = v.list(root, parent, after, filebrowser::kMaxPageSize);
    if (!page) return page.error();
    for (auto& e : page.value().entries) out.push_back(std::move(e));
    if (!page.value().next) return out;
    after = page.value().next;
  }
}

// Writes the error's status and message as plain text, the share's error form for both PROPFIND
// and GET.
void fail(httplib::Response& res, const Error& e) {
  res.status = e.status;
  res.set_content(e.message + "\n", "text/plain; charset=utf-8");
}

// Answers 207 with the target itself, plus its children when Depth is 1; a Depth header that
// parse_depth rejects fails before any lookup. At a volume with no entry, a folder resource stands
// for the volume, and a file entry never lists children.
void propfind(AppContext& ctx, const httplib::Request& req, httplib::Response& res) {
  auto depth = webdav::parse_depth(req.get_header_value("Depth"));
  if (!depth) return fail(res, depth.error());
  auto t = resolve(ctx, req.matches.size() > 1 ? req.matches[1].str() : "");
  if (!t) return fail(res, t.error());
  const auto& s = t.value().segments;
  std::vector<webdav::Resource> out;
  if (s.empty()) {
    out.push_back(folder_resource(s, "dav"));
    if (depth.value() == 1)
      for (const auto& m : mounts(ctx)) out.push_back(folder_resource({m.folder}, m.folder));
  } else if (s.size() == 1) {
    out.push_back(folder_resource(s, s[0]));
    if (depth.value() == 1) {
      auto v =
          ctx.file_browser->volumes(t.value().mount->wh, t.value().mount->bound.record.project);
      if (!v) return fail(res, v.error());
      auto roots = v.value()->roots();
      if (!roots) return fail(res, roots.error());
      for (const auto& r : roots.value())
        out.push_back(folder_resource({s[0], r.root_id}, r.root_id));
    }
  } else {
    const auto& entry = t.value().entry;
    std::vector<std::string> base = {s[0], s[1]};
    if (entry)
      out.push_back(entry_resource(base, *entry));
    else
      out.push_back(folder_resource(s, s[1]));
    if (depth.value() == 1 && (!entry || entry->directory)) {
      auto children =
          all_entries(*t.value().volumes, t.value().root_id, entry ? entry->path : std::string());
      if (!children) return fail(res, children.error());
      for (const auto& c : children.value()) out.push_back(entry_resource(base, c));
    }
  }
  res.status = 207;
  res.set_content(webdav::multistatus(out), "application/xml; charset=utf-8");
}

// A folder target (the share root, a mount, a volume or a directory entry) gets an HTML list,
// while a file entry is streamed from the object that its blob_ref names.
void get(AppContext& ctx, const httplib::Request& req, httplib::Response& res) {
  auto t = resolve(ctx, req.matches.size() > 1 ? req.matches[1].str() : "");
  if (!t) return fail(res, t.error());
  const auto& entry = t.value().entry;
  if (!entry || entry->directory) {
    // A folder opened in a browser: a plain listing.
    std::vector<std::string> names;
    const auto& s = t.value().segments;
    if (s.empty()) {
      for (const auto& m : mounts(ctx)) names.push_back(m.folder + "/");
    } else if (s.size() == 1) {
      auto roots =
          ctx.file_browser->volumes(t.value().mount->wh, t.value().mount->bound.record.project);
      // At the mount level, volume or root errors leave the listing empty instead of failing the
      // request.
      if (roots) {
        auto list = roots.value()->roots();
        if (list)
          for (const auto& r : list.value()) names.push_back(r.root_id + "/");
      }
    } else {
      auto children =
          all_entries(*t.value().volumes, t.value().root_id, entry ? entry->path : std::string());
      if (!children) return fail(res, children.error());
      for (const auto& c : children.value()) names.push_back(c.name + (c.directory ? "/" : ""));
    }
    std::string html = "<!doctype html><meta charset=\"utf-8\"><title>Korvane files</title><ul>";
    for (const auto& n : names) {
      // A trailing '/' marks a directory name. The link encodes the bare name and adds the slash
      // back, and both the link and the text are escaped for HTML.
      bool dir = !n.empty() && n.back() == '/';
      std::string seg = dir ? n.substr(0, n.size() - 1) : n;
      html += "<li><a href=\"" + webdav::xml_escape(webdav::encode_segment(seg)) +
              (dir ? "/" : "") + "\">" + webdav::xml_escape(n) + "</a></li>";
    }
    html += "</ul>";
    // The listing needs no scripts, styles or other sources, so the policy allows none.
    res.set_header("Content-Security-Policy", "default-src 'none'");
    res.set_content(html, "text/html; charset=utf-8");
    return;
  }
  auto object = t.value().mount->bound.engine->find_object(t.value().mount->bound.record.project,
                                                           entry->blob_ref);
  if (!object) return fail(res, object.error());
  const auto obj = object.value();
  auto range = blobs::parse_range(req.get_header_value("Range"), obj.size);
  if (!range) {
    res.set_header("Content-Range", "bytes */" + std::to_string(obj.size));
    return fail(res, range.error());
  }
  // When parse_range yields no range, the ranges the request already parsed are cleared, so
  // httplib sends the whole object.
  if (!range.value()) const_cast<httplib::Request&>(req).ranges.clear();
  // The stream is shared with the content provider, which keeps it open until httplib finishes the
  // response.
  auto file = std::make_shared<std::ifstream>(obj.file, std::ios::binary);
  if (!*file) return fail(res, not_found("The file's bytes are missing."));
  std::string mime =
      blobs::valid_mime_type(entry->mime_type) ? entry->mime_type : "application/octet-stream";
  res.set_header("Accept-Ranges", "bytes");
  res.set_header("ETag",
                 "\"" + std::to_string(entry->version) + "-" + std::to_string(entry->size) + "\"");
  res.set_header("Last-Modified", webdav::http_date(entry->updated_at_ms));
  res.set_header("X-Content-Type-Options", "nosniff");
  // nosniff holds browsers to the declared type, and the sandbox policy gives any rendered file a
  // unique origin.
  res.set_header("Content-Security-Policy", "sandbox");
  res.set_content_provider(static_cast<std::size_t>(obj.size), mime,
                           [file](std::size_t offset, std::size_t len, httplib::DataSink& sink) {
                             char buf[64 * 1024];
                             file->clear();
                             file->seekg(static_cast<std::streamoff>(offset));
                             file->read(buf,
                                        static_cast<std::streamsize>(std::min(len, sizeof buf)));
                             auto got = static_cast<std::size_t>(file->gcount());
                             if (got == 0) return false;
                             return sink.write(buf, got);
                           });
}

// Write methods answer 405 together with the Allow list of the supported methods.
void read_only(httplib::Response& res) {
  res.set_header("Allow", kAllow);
  fail(res, Error{405, "This WebDAV share is read-only."});
}

}  // namespace

// The share lives under /dav/ on the API's own listener, so the Host and Origin checks (and
// whatever else guards every request) apply to it unchanged.
void register_webdav_routes(http::Router& router, AppContext& ctx) {
  router.raw("OPTIONS", kPattern, [](const httplib::Request&, httplib::Response& res) {
    res.set_header("DAV", "1");
    res.set_header("Allow", kAllow);
    res.set_header("MS-Author-Via", "DAV");
    res.status = 200;
  });
  router.raw("GET", kPattern,
             [&ctx](const httplib::Request& req, httplib::Response& res) { get(ctx, req, res); });
  router.raw("POST", kPattern, [&ctx](const httplib::Request& req, httplib::Response& res) {
    // PROPFIND reaches this handler as a POST that carries the original method in
    // kOriginalMethodHeader; any other POST counts as a write and answers 405.
    if (req.get_header_value(http::kOriginalMethodHeader) == "PROPFIND")
      return propfind(ctx, req, res);
    read_only(res);
  });
  for (const char* method : {"PUT", "DELETE", "PATCH"})
    router.raw(method, kPattern,
               [](const httplib::Request&, httplib::Response& res) { read_only(res); });
}

}  // namespace dravik
