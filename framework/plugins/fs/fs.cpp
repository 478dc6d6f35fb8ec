#include "framework/plugins/fs/fs.hpp"

#include "framework/app.hpp"
#include "framework/command_table.hpp"
#include "framework/plugins/fs/files.hpp"
#include "framework/plugins/fs/resolve.hpp"
#include "framework/plugins/path/path.hpp"
#include "framework/plugins/resources/resources.hpp"
#include "libs/text/percent.hpp"

namespace dk::framework::fs {
namespace {

using resources::ResourceId;

// The members every options record has beside its own.
struct BaseOptions {
  std::optional<BaseDirectory> base_dir;
};

// Reads the optional argument "options" as the record `type`; `fields` names its members. A value
// that cannot be read refuses the call with the framework's "invalid args" text.
template <class Fields>
void read_options(Invocation& inv, const char* type, BaseOptions& base, Fields fields) {
  const auto value = inv.args().opt<Json>("options");
  if (!value) return;
  RecordReader record(type);
  record.field("baseDir", base.base_dir);
  fields(record);
  try {
    record.read(*value);
  } catch (const JsonError& e) {
    throw ArgError(invalid_args_text(inv.command(), "options", e.what()));
  }
}

// The path argument, resolved for `access` with the plain base-directory options.
Result<Target> target_of(Invocation& inv, Access access, const std::string& path, const BaseOptions& base) {
  return resolve(inv.app().paths(), inv.scopes(), path, base.base_dir, access);
}

// Commands that take only a path and base-directory options.
template <class Work>
Reply on_path(Invocation& inv, Access access, Work work) {
  const auto path = inv.args().get<std::string>("path");
  BaseOptions base;
  read_options(inv, "BaseOptions", base, [](RecordReader&) {});
  auto target = target_of(inv, access, path, base);
  if (!target) return Reply::error(target.error().to_string());
  return work(*target);
}

template <class T>
std::shared_ptr<T> resource_of(Invocation& inv, ResourceId rid) {
  return resources::table(inv.app()).get<T>(inv.webview(), rid);
}

// read_file and read_text_file: the whole file as bytes (the page decodes text itself).
Reply read_whole_file(Invocation& inv) {
  return on_path(inv, Access::Read, [](const Target& t) -> Reply {
    auto read = read_whole(t);
    if (!read) return Reply::error(read.error().to_string());
    return Reply::bytes(std::move(*read));
  });
}

// write_file and write_text_file: the bytes as the body, the path and options in headers.
Reply write_whole_file(Invocation& inv) {
  std::vector<std::uint8_t> listed;
  std::span<const std::uint8_t> data;
  if (const auto* bytes = inv.args().bytes()) {
    data = *bytes;
  } else if (inv.args().body().is_array()) {
    for (const auto& v : inv.args().body())
      if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0))
        listed.push_back(static_cast<std::uint8_t>(v.get<std::uint64_t>()));
    data = listed;
  } else {
    return Reply::error("unexpected invoke body");
  }
  const std::string* header = inv.args().header("path");
  if (!header) return Reply::error("missing file path");
  const std::string path = text::percent_decode(*header);
  if (!is_utf8(path)) return Reply::error("path is not a valid UTF-8");

  // Options that cannot be read count as none, as in the framework.
  BaseOptions base;
  WriteOptions options;
  if (const std::string* given = inv.args().header("options")) {
    const Json value = Json::parse(*given, nullptr, false);
    if (!value.is_discarded()) {
      BaseOptions read_base;
      WriteOptions read;
      try {
        RecordReader("WriteFileOptions")
            .field("baseDir", read_base.base_dir)
            .field("append", read.append)
            .field("create", read.create)
            .field("createNew", read.create_new)
            .field("mode", read.mode)
            .read(value);
        base = read_base;
        options = read;
      } catch (const JsonError&) {
      }
    }
  }
  auto target = target_of(inv, Access::Write, path, base);
  if (!target) return Reply::error(target.error().to_string());
  return answer(write_whole(*target, data, options));
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "exists",
       .params = {{"path", "string"}, {"options", "BaseOptions | null"}},
       .returns = "boolean",
       .handler = [](Invocation& inv) -> Reply {
         return on_path(inv, Access::Read, [](const Target& t) -> Reply { return exists(t); });
       }},
      {.name = "mkdir",
       .params = {{"path", "string"}, {"options", "MkdirOptions | null"}},
       .handler = [](Invocation& inv) -> Reply {
         const auto path = inv.args().get<std::string>("path");
         BaseOptions base;
         std::optional<std::uint32_t> mode;
         std::optional<bool> recursive;
         read_options(inv, "MkdirOptions", base, [&](RecordReader& r) { r.field("mode", mode).field("recursive", recursive); });
         auto target = target_of(inv, Access::Write, path, base);
         if (!target) return Reply::error(target.error().to_string());
         return answer(make_directory(*target, recursive.value_or(false), mode));
       }},
      {.name = "read_dir",
       .params = {{"path", "string"}, {"options", "BaseOptions | null"}},
       .returns = "DirEntry[]",
       .handler = [](Invocation& inv) -> Reply {
         return on_path(inv, Access::Read, [](const Target& t) { return answer(read_directory(t)); });
       }},
      {.name = "read_file",
       .params = {{"path", "string"}, {"options", "BaseOptions | null"}},
       .returns = "ArrayBuffer",
       .handler = read_whole_file},
      {.name = "read_text_file",
       .params = {{"path", "string"}, {"options", "BaseOptions | null"}},
       .returns = "ArrayBuffer",
       .handler = read_whole_file},
      {.name = "read_text_file_lines",
       .params = {{"path", "string"}, {"options", "BaseOptions | null"}},
       .returns = "number",
       .handler = [](Invocation& inv) -> Reply {
         return on_path(inv, Access::Read, [&inv](const Target& t) -> Reply {
           auto lines = open_lines(t);
           if (!lines) return Reply::error(lines.error().to_string());
           return resources::table(inv.app()).add(inv.webview(), std::move(*lines));
         });
       }},
      {.name = "read_text_file_lines_next",
       .params = {{"rid", "number"}},
       .returns = "ArrayBuffer",
       .handler = [](Invocation& inv) -> Reply {
         // The line's bytes and one more: 0 while lines follow, 1 alone at the end.
         const auto rid = inv.args().get<ResourceId>("rid");
         auto lines = resource_of<LineReader>(inv, rid);
         if (!lines) return Reply::error(resources::bad_resource_id_text(rid));
         auto line = lines->next();
         if (!line || !*line) resources::table(inv.app()).close(inv.webview(), rid);
         if (!line) return Reply::error(line.error().to_string());
         if (!*line) return Reply::bytes({1});
         (*line)->push_back(0);
         return Reply::bytes(std::move(**line));
       }},
      {.name = "remove",
       .params = {{"path", "string"}, {"options", "RemoveOptions | null"}},
       .handler = [](Invocation& inv) -> Reply {
         const auto path = inv.args().get<std::string>("path");
         BaseOptions base;
         std::optional<bool> recursive;
         read_options(inv, "RemoveOptions", base, [&](RecordReader& r) { r.field("recursive", recursive); });
         auto target = target_of(inv, Access::OnLink, path, base);
         if (!target) return Reply::error(target.error().to_string());
         return answer(remove_path(*target, recursive.value_or(false)));
       }},
      {.name = "stat",
       .params = {{"path", "string"}, {"options", "BaseOptions | null"}},
       .returns = "FileInfo",
       .handler = [](Invocation& inv) -> Reply {
         return on_path(inv, Access::Read, [](const Target& t) { return answer(stat_path(t, true)); });
       }},
      {.name = "lstat",
       .params = {{"path", "string"}, {"options", "BaseOptions | null"}},
       .returns = "FileInfo",
       .handler = [](Invocation& inv) -> Reply {
         return on_path(inv, Access::OnLink, [](const Target& t) { return answer(stat_path(t, false)); });
       }},
      {.name = "fstat",
       .params = {{"rid", "number"}},
       .returns = "FileInfo",
       .handler = [](Invocation& inv) -> Reply {
         const auto rid = inv.args().get<ResourceId>("rid");
         auto file = resource_of<OpenFile>(inv, rid);
         if (!file) return Reply::error(resources::bad_resource_id_text(rid));
         return answer(file->stat());
       }},
      {.name = "size",
       .params = {{"path", "string"}, {"options", "BaseOptions | null"}},
       .returns = "number",
       .handler = [](Invocation& inv) -> Reply {
         return on_path(inv, Access::Read, [](const Target& t) { return answer(size_of(t)); });
       }},
      {.name = "open",
       .params = {{"path", "string"}, {"options", "OpenOptions | null"}},
       .returns = "number",
       .handler = [](Invocation& inv) -> Reply {
         const auto path = inv.args().get<std::string>("path");
         BaseOptions base;
         OpenOptions options;
         read_options(inv, "OpenOptions", base, [&](RecordReader& r) {
           r.field("read", options.read)
               .field("write", options.write)
               .field("append", options.append)
               .field("truncate", options.truncate)
               .field("create", options.create)
               .field("createNew", options.create_new)
               .field("mode", options.mode);
         });
         auto target = target_of(inv, options.writes() ? Access::Write : Access::Read, path, base);
         if (!target) return Reply::error(target.error().to_string());
         auto fd = open_file(*target, options);
         if (!fd) return Reply::error(fd.error().to_string());
         return resources::table(inv.app()).add(inv.webview(), std::make_shared<OpenFile>(*fd));
       }},
      {.name = "write",
       .params = {{"rid", "number"}, {"data", "number[]"}},
       .returns = "number",
       .handler = [](Invocation& inv) -> Reply {
         const auto rid = inv.args().get<ResourceId>("rid");
         const auto data = inv.args().get<std::vector<std::uint8_t>>("data");
         auto file = resource_of<OpenFile>(inv, rid);
         if (!file) return Reply::error(resources::bad_resource_id_text(rid));
         return answer(file->write(data));
       }},
      {.name = "write_file", .returns = "null", .handler = write_whole_file},
      {.name = "write_text_file", .returns = "null", .handler = write_whole_file},
  };
  return table;
}

}  // namespace

framework::Plugin init() { return framework::Plugin("fs").commands(commands()); }

framework::OJson make_bindings_builder() {
  return framework::Bindings("fs", commands())
      .type(record_type("BaseOptions", {}, {{"baseDir", "BaseDirectory | null"}}))
      .type(record_type("MkdirOptions", {},
                        {{"baseDir", "BaseDirectory | null"}, {"mode", "number | null"}, {"recursive", "boolean | null"}}))
      .type(record_type("RemoveOptions", {}, {{"baseDir", "BaseDirectory | null"}, {"recursive", "boolean | null"}}))
      .type(record_type("OpenOptions", {},
                        {{"baseDir", "BaseDirectory | null"}, {"read", "boolean"}, {"write", "boolean"},
                         {"append", "boolean"}, {"truncate", "boolean"}, {"create", "boolean"},
                         {"createNew", "boolean"}, {"mode", "number | null"}}))
      .type(record_type("DirEntry", {},
                        {{"name", "string"}, {"isDirectory", "boolean"}, {"isFile", "boolean"}, {"isSymlink", "boolean"}}))
      .build();
}

}  // namespace dk::framework::fs
