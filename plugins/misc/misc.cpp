#include "plugins/misc/misc.hpp"

#include <vector>

#include "framework/app.hpp"
#include "framework/channel.hpp"
#include "framework/command_table.hpp"
#include "libs/crypto/aes.hpp"
#include "plugins/misc/playback.hpp"
#include "plugins/misc/probe.hpp"
#include "plugins/misc/wav.hpp"

#if !defined(DK_BUILD_TIMESTAMP) || !defined(DK_BUILD_ENV) || !defined(DK_PROBE_TARGET)
#error "the build settings of the misc plugin must be defined by the build"
#endif

namespace dk::misc {
namespace {

using framework::answer;
using framework::CommandSpec;
using framework::Invocation;
using framework::OJson;
using framework::Reply;

// encrypt_string and decrypt_string: the text under `key`, then the optional pass phrase.
Reply with_secret(Invocation& inv, const char* key,
                  crypto::Result<std::string> (*op)(std::string_view, std::optional<std::string_view>)) {
  const auto text = inv.args().get<std::string>(key);
  const auto secret = inv.args().opt<std::string>("secret");
  return answer(op(text, secret ? std::optional<std::string_view>(*secret) : std::nullopt));
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "get_fingerprint",
       .doc = "",
       .returns = "string",
       .handler = [](Invocation&) -> Reply { return utils::device_fingerprint(); }},
      {.name = "get_cpu_arch",
       .doc = "",
       .returns = "string",
       .handler = [](Invocation&) -> Reply { return utils::SystemInfo::current().cpu_arch; }},
      {.name = "get_long_os_version",
       .doc = "",
       .returns = "string",
       .handler = [](Invocation&) -> Reply { return utils::SystemInfo::current().os_version; }},
      {.name = "is_online",
       .doc = "",
       .returns = "boolean",
       .handler = [](Invocation&) -> Reply { return is_online({"ping", DK_PROBE_TARGET}); }},
      {.name = "get_app_info",
       .doc = "",
       .returns = "AppInfo",
       .handler = [](Invocation& inv) -> Reply {
         return OJson(make_app_info(inv.app().context().package, utils::SystemInfo::current(),
                                    utils::device_fingerprint()));
       }},
      {.name = "get_wav_duration",
       .params = {{"wav_path", "string"}},
       .doc = "",
       .returns = "number",
       .handler = [](Invocation& inv) -> Reply {
         return answer(wav::file_duration_ms(inv.args().get<std::string>("wavPath")));
       }},
      {.name = "get_user_location",
       .doc = "",
       .returns = "LocationInfo",
       .handler = [](Invocation&) -> Reply {
         return answer(get_user_location(framework::update_host() + "/base/support/location"));
       }},
      {.name = "encrypt_string",
       .params = {{"plaintext", "string"}, {"secret", "string | null"}},
       .doc = "使用 AES-256-GCM 加密字符串，返回 Base64 编码的密文\n"
              "格式: nonce[12] + ciphertext + authTag[16]\n"
              "plaintext: 要加密的明文\n"
              "secret: 可选密钥，未提供时使用内置默认密钥",
       .returns = "string",
       .handler = [](Invocation& inv) { return with_secret(inv, "plaintext", crypto::aes::encrypt); }},
      {.name = "decrypt_string",
       .params = {{"encrypted", "string"}, {"secret", "string | null"}},
       .doc = "使用 AES-256-GCM 解密字符串\n"
              "输入为 Base64 编码的数据，格式: nonce[12] + ciphertext + authTag[16]\n"
              "encrypted: Base64 编码的加密数据\n"
              "secret: 可选密钥，未提供时使用内置默认密钥",
       .returns = "string",
       .handler = [](Invocation& inv) { return with_secret(inv, "encrypted", crypto::aes::decrypt); }},
      {.name = "download_file",
       .params = {{"url", "string"},
                  {"file_path", "string"},
                  {"headers", "Record<string, string> | null"},
                  {"on_progress", "Channel<DownloadProgress>"}},
       .doc = "下载文件到指定路径\n"
              "流式下载，边下载边写入磁盘，降低内存占用\n"
              "先写入后缀为 .temp 的临时文件，下载完成后重命名为目标文件名\n"
              "url: 下载地址\n"
              "file_path: 目标文件的完整路径\n"
              "headers: 可选的 HTTP 请求头（如认证信息）\n"
              "on_progress: 下载进度通道",
       .returns = "string",
       .handler = [](Invocation& inv) -> Reply {
         const auto url = inv.args().get<std::string>("url");
         const auto file_path = inv.args().get<std::string>("filePath");
         const auto headers = inv.args().opt<Headers>("headers").value_or(Headers{});
         const framework::Channel channel = inv.args().channel("onProgress");
         return answer(download_file(url, file_path, inv.app().paths().app_data(), headers,
                                     [&](const DownloadProgress& p) { channel.send(OJson(p)); }));
       }},
      {.name = "play_sound_effect",
       .params = {{"sound_type", "SoundEffectType"}},
       .doc = "播放音效\n"
              "播放指定音效类型对应的内嵌音频",
       .returns = "null",
       .handler = [](Invocation& inv) -> Reply {
         play_sound_effect(inv.args().get<SoundEffectType>("soundType"));
         return nullptr;
       }},
  };
  return table;
}

}  // namespace

AppInfo make_app_info(const framework::PackageInfo& package, const utils::SystemInfo& system,
                      const std::string& fingerprint) {
  return AppInfo{
      .name = package.name,
      .version = package.version,
      .build_timestamp = DK_BUILD_TIMESTAMP,
      .description = package.description,
      .authors = package.authors,
      .crate_name = package.crate_name,
      .target_arch = system.target_arch,
      .platform = system.platform,
      .os_version = system.os_version,
      .cpu_arch = system.cpu_arch,
      .fingerprint = fingerprint,
      .host_name = system.host_name,
      .os_locale = system.os_locale,
      .os_timezone = system.os_timezone,
      .env = DK_BUILD_ENV,
  };
}

void to_json(OJson& out, const AppInfo& i) {
  out = OJson{{"name", i.name},
              {"version", i.version},
              {"build_timestamp", i.build_timestamp},
              {"description", i.description},
              {"authors", i.authors},
              {"crate_name", i.crate_name},
              {"target_arch", i.target_arch},
              {"platform", i.platform},
              {"os_version", i.os_version},
              {"cpu_arch", i.cpu_arch},
              {"fingerprint", i.fingerprint},
              {"host_name", i.host_name},
              {"os_locale", i.os_locale},
              {"os_timezone", i.os_timezone},
              {"env", i.env}};
}

void to_json(OJson& out, const DownloadProgress& p) {
  out = OJson{{"downloaded", p.downloaded}, {"total", p.total}, {"progress", p.progress}};
}

void to_json(OJson& out, const LocationInfo& i) { out = OJson{{"country", i.country}, {"region", i.region}}; }

SoundEffectType read_json(const framework::Json& value, framework::Tag<SoundEffectType>) {
  return framework::read_unit_variant(value, {"DictationStart", "DictationStop"}) == 0
             ? SoundEffectType::DictationStart
             : SoundEffectType::DictationStop;
}

framework::Plugin init() { return framework::Plugin("misc").commands(commands()); }

OJson make_bindings_builder() {
  using framework::record_type;
  using framework::variant_type;
  return framework::Bindings("misc", commands())
      .type(record_type("AppInfo", "",
                        {{"name", "string", ""},
                         {"version", "string", ""},
                         {"build_timestamp", "string", ""},
                         {"description", "string", ""},
                         {"authors", "string", ""},
                         {"crate_name", "string", ""},
                         {"target_arch", "string", ""},
                         {"platform", "string", ""},
                         {"os_version", "string", ""},
                         {"cpu_arch", "string", ""},
                         {"fingerprint", "string", ""},
                         {"host_name", "string", ""},
                         {"os_locale", "string", "系统语言区域，如 zh-CN、en-US"},
                         {"os_timezone", "string", "系统时区，如 Asia/Shanghai、America/New_York"},
                         {"env", "string", "构建环境，如 dev、prod"}}))
      .type(record_type("LocationInfo", "", {{"country", "string", ""}, {"region", "string", ""}}))
      .type(variant_type("SoundEffectType", "音效类型",
                         {{"DictationStart", "", "录音开始音效"}, {"DictationStop", "", "录音结束音效"}}))
      .type(record_type("DownloadProgress", "下载进度事件",
                        {{"downloaded", "number", "已下载的字节数"},
                         {"total", "number", "总字节数（服务器未提供时为 0）"},
                         {"progress", "number", "进度百分比 0-100（服务器未提供总大小时为 -1）"}}))
      .build();
}

}  // namespace dk::misc
