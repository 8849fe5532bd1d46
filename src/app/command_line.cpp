#include "app/command_line.h"

#include <cstdio>
#include <string_view>

#include "app/version.h"

namespace tavrel {

std::string version_line() { return std::string("Tavrel ") + kVersion; }

namespace {

bool is_version(std::string_view a) { return a == "--version" || a == "-V"; }
bool is_help(std::string_view a) { return a == "--help" || a == "-h" || a == "/?"; }

}  // namespace

std::optional<int> answer_command_line(int argc, const char* const* argv) {
  if (argc <= 1) return std::nullopt;
  // Printed straight to the standard streams: no thread of the program runs yet.
  const std::string_view arg = argv[1];
  if (argc == 2 && is_version(arg)) {
    std::printf("%s\n", version_line().c_str());
    std::fflush(stdout);
    return 0;
  }
  if (argc == 2 && is_help(arg)) {
    std::printf("%s\nUsage: %s [--version | --help]\nStarted without arguments it runs; its settings are in "
                "config.json beside the program.\n",
                version_line().c_str(), argv[0]);
    std::fflush(stdout);
    return 0;
  }
  // The first argument that is not understood, or the one too many.
  std::string_view unknown = argv[argc - 1];
  for (int i = 1; i < argc; ++i) {
    if (!is_version(argv[i]) && !is_help(argv[i])) {
      unknown = argv[i];
      break;
    }
  }
  std::fprintf(stderr,
               "%s: argument \"%.*s\" not understood. Start it without arguments (its settings are in "
               "config.json beside the program), or with --version or --help alone.\n",
               argv[0], static_cast<int>(unknown.size()), unknown.data());
  std::fflush(stderr);
  return 2;
}

}  // namespace tavrel
