// The flight bench, fast: every scenario (or one) flown by the program in this
// process on a simulated clock; prints the figures and writes a picture of each.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "fast_run.h"
#include "platform/console.h"
#include "flight_record.h"
#include "svg_plot.h"

namespace {

void usage() {
  std::puts("usage: flightbench [--scenario NAME] [--out DIR] [--program-lines] [--list]\n"
            "  Flies each scenario against the program, faster than real time, prints its\n"
            "  figures and writes DIR/NAME.svg (DIR defaults to flightbench-out).");
}

// Prints text of one or more lines, each flushed as it goes.
void print(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
      tavrel::platform::console_line(text.substr(pos));
      return;
    }
    tavrel::platform::console_line(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrel::flightbench;
  std::string only;
  std::filesystem::path out_dir = "flightbench-out";
  bool program_lines = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--scenario" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--out" && i + 1 < argc) {
      out_dir = argv[++i];
    } else if (arg == "--program-lines") {
      program_lines = true;
    } else if (arg == "--list") {
      for (const Scenario& s : all_scenarios()) std::printf("%-14s %s\n", s.name.c_str(), s.title.c_str());
      return 0;
    } else {
      usage();
      return arg == "--help" || arg == "-h" ? 0 : 2;
    }
  }
  if (!only.empty() && !find_scenario(only)) {
    std::fprintf(stderr, "no scenario named \"%s\"; --list shows them\n", only.c_str());
    return 2;
  }

  try {
    std::filesystem::create_directories(out_dir);
    std::vector<std::pair<std::string, Figures>> table;
    for (const Scenario& s : all_scenarios()) {
      if (!only.empty() && s.name != only) continue;
      FastOptions options;
      options.keep_program_lines = program_lines;
      const RunRecord run = run_fast(s, options);
      const Figures f = compute_figures(run);
      const std::filesystem::path svg = out_dir / (s.name + ".svg");
      write_svg(svg, run, f);
      print("== " + s.name + ": " + s.title);
      for (const ScriptEvent& e : run.events) {
        char at[32];
        std::snprintf(at, sizeof at, "  %6.2f s  ", e.t);
        print(at + e.label);
      }
      for (const std::string& line : run.program_lines) print("  tavrel | " + line);
      print(format_figures(f) + "  plot: " + svg.string());
      tavrel::platform::console_line("");
      table.emplace_back(s.name, f);
    }
    print(figures_table(table));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "flightbench: %s\n", e.what());
    return 1;
  }
  return 0;
}
