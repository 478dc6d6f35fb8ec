#include "framework/autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

#include "framework/app.hpp"
#include "framework/context.hpp"

namespace dk::framework::autostart {

namespace fs = std::filesystem;

namespace {

std::string io_text(const std::error_code& ec) { return ec.message() + " (os error " + std::to_string(ec.value()) + ")"; }

// A desktop entry's string value: backslashes and line breaks escaped.
std::string entry_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string exec_argument(const std::string& arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
  if (quote) out += '"';
  for (char c : arg) {
    if (c == '%') {
      out += "%%";
    } else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  if (quote) out += '"';
  return out;
}

LaunchAtLogin::LaunchAtLogin(fs::path config_dir, std::string app_name, fs::path executable,
                             std::vector<std::string> args)
    : config_dir_(std::move(config_dir)),
      app_name_(std::move(app_name)),
      executable_(std::move(executable)),
      args_(std::move(args)) {}

fs::path LaunchAtLogin::entry_path() const {
  if (config_dir_.empty()) throw Error("the configuration directory is unknown");
  return config_dir_ / "autostart" / (app_name_ + ".desktop");
}

bool LaunchAtLogin::is_enabled() const {
  std::error_code ec;
  return fs::is_regular_file(entry_path(), ec);
}

std::string LaunchAtLogin::entry_text() const {
  std::string exec = exec_argument(executable_.string());
  for (const auto& a : args_) exec += " " + exec_argument(a);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + entry_value(app_name_) + "\n"
         "Comment=" + entry_value(app_name_) + " startup script\n"
         "Exec=" + entry_value(exec) + "\n"
         "StartupNotify=false\n"
         "Terminal=false\n";
}

void LaunchAtLogin::enable() const {
  const fs::path path = entry_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw Error(io_text(ec));
  std::random_device rd;
  const fs::path tmp = path.parent_path() / ("." + path.filename().string() + "." + std::to_string(rd()) + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << entry_text();
    out.flush();
    if (!out) {
      const int err = errno ? errno : EIO;
      fs::remove(tmp, ec);
      throw Error(io_text(std::error_code(err, std::generic_category())));
    }
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw Error(io_text(ec));
  }
}

void LaunchAtLogin::disable() const {
  std::error_code ec;
  fs::remove(entry_path(), ec);
  if (ec) throw Error(io_text(ec));
}

const LaunchAtLogin& launch_at_login(App& app) { return app.state<LaunchAtLogin>(); }

Plugin init(std::vector<std::string> args) {
  auto run = [](auto fn) -> Reply {
    try {
      return fn();
    } catch (const Error& e) {
      return Reply::error(e.what());
    }
  };
  return Plugin("autostart")
      .setup([args = std::move(args)](App& app) {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        app.manage<LaunchAtLogin>(app.paths().get(BaseDirectory::Config), app.context().product_name, exe, args);
      })
      .cmd("is_enabled", [run](Invocation& inv) {
        return run([&]() -> Reply { return launch_at_login(inv.app()).is_enabled(); });
      })
      .cmd("enable", [run](Invocation& inv) {
        return run([&]() -> Reply {
          launch_at_login(inv.app()).enable();
          return nullptr;
        });
      })
      .cmd("disable", [run](Invocation& inv) {
        return run([&]() -> Reply {
          launch_at_login(inv.app()).disable();
          return nullptr;
        });
      });
}

}  // namespace dk::framework::autostart
