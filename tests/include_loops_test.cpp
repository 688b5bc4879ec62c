// Each unit of the program calls only what stands below it, so no unit may
// reach itself again through the #include "..." lines of its files. A unit
// is a header and its .cpp or .c of the same name, in app/, run/,
// platform/, host/ or kbdvio32/; the unit tables (x_test.cpp) are none.
// Every loop found is printed with its units and the lines that close it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> UnitFolders = {"app", "run", "platform", "host", "kbdvio32"};

// One include line that leads from one unit to another.
struct Include {
  std::string Unit;  // the unit included, such as "run/scan"
  std::string Where;  // "run/drivec.cpp:7"
};

using UnitGraph = std::map<std::string, std::vector<Include>>;

bool IsUnitFile(const fs::path& file) {
  const std::string name = file.filename().string();
  const std::string extension = file.extension().string();
  if (extension != ".h" && extension != ".cpp" && extension != ".c") return false;
  return !name.ends_with("_test.cpp");
}

// "run/scan" for run/scan.cpp; empty when the file lies outside the unit
// folders or is no unit's file.
std::string UnitOf(const std::string& relative) {
  const fs::path path(relative);
  const std::string folder = path.parent_path().string();
  if (std::find(UnitFolders.begin(), UnitFolders.end(), folder) == UnitFolders.end()) return {};
  if (!IsUnitFile(path)) return {};
  return folder + "/" + path.stem().string();
}

// Every unit of the tree under `root`, with the includes of its files that
// name another unit. An include is looked for from the root, as the build
// gives it, and else beside the including file.
UnitGraph ReadUnits(const std::string& root) {
  UnitGraph graph;
  const std::regex includeLine(R"re(^\s*#\s*include\s*"([^"]+)")re");
  for (const std::string& folder : UnitFolders) {
    const fs::path directory = fs::path(root) / folder;
    if (!fs::is_directory(directory)) continue;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
      if (entry.is_regular_file() && IsUnitFile(entry.path())) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      const std::string relative = folder + "/" + file.filename().string();
      const std::string unit = UnitOf(relative);
      std::vector<Include>& includes = graph[unit];
      std::ifstream in(file);
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch match;
        if (!std::regex_search(line, match, includeLine)) continue;
        std::string named = match[1].str();
        if (!fs::exists(fs::path(root) / named) && fs::exists(directory / named)) {
          named = fs::relative(directory / named, root).lexically_normal().string();
        }
        const std::string target = UnitOf(named);
        if (target.empty() || target == unit) continue;
        includes.push_back({target, relative + ":" + std::to_string(number)});
      }
    }
  }
  return graph;
}

// Each loop as the path of includes that closes it, "a -> b -> a" with the
// lines that make each step; one loop per group of units that reach each
// other, the groups in the order of their first unit.
std::vector<std::string> FindLoops(const UnitGraph& graph) {
  // Tarjan's strongly connected components.
  std::map<std::string, int> index;
  std::map<std::string, int> low;
  std::set<std::string> onStack;
  std::vector<std::string> stack;
  std::vector<std::vector<std::string>> groups;
  int next = 0;
  std::function<void(const std::string&)> visit = [&](const std::string& unit) {
    index[unit] = low[unit] = next++;
    stack.push_back(unit);
    onStack.insert(unit);
    const auto found = graph.find(unit);
    if (found != graph.end()) {
      for (const Include& include : found->second) {
        if (!index.contains(include.Unit)) {
          visit(include.Unit);
          low[unit] = std::min(low[unit], low[include.Unit]);
        } else if (onStack.contains(include.Unit)) {
          low[unit] = std::min(low[unit], index[include.Unit]);
        }
      }
    }
    if (low[unit] != index[unit]) return;
    std::vector<std::string> group;
    std::string member;
    do {
      member = stack.back();
      stack.pop_back();
      onStack.erase(member);
      group.push_back(member);
    } while (member != unit);
    if (group.size() > 1) {
      std::sort(group.begin(), group.end());
      groups.push_back(group);
    }
  };
  for (const auto& [unit, includes] : graph) {
    if (!index.contains(unit)) visit(unit);
  }
  std::sort(groups.begin(), groups.end());

  std::vector<std::string> loops;
  for (const std::vector<std::string>& group : groups) {
    const std::set<std::string> members(group.begin(), group.end());
    // The shortest way back to the group's first unit, found breadth first
    // inside the group.
    const std::string& first = group.front();
    std::map<std::string, std::pair<std::string, std::string>> cameFrom;  // unit -> (from, where)
    std::vector<std::string> frontier = {first};
    bool closed = false;
    std::pair<std::string, std::string> closing;
    while (!frontier.empty() && !closed) {
      std::vector<std::string> following;
      for (const std::string& unit : frontier) {
        for (const Include& include : graph.at(unit)) {
          if (!members.contains(include.Unit)) continue;
          if (include.Unit == first) {
            closing = {unit, include.Where};
            closed = true;
            break;
          }
          if (cameFrom.contains(include.Unit)) continue;
          cameFrom[include.Unit] = {unit, include.Where};
          following.push_back(include.Unit);
        }
        if (closed) break;
      }
      frontier = following;
    }
    std::vector<std::pair<std::string, std::string>> steps = {{first, closing.second}};
    for (std::string unit = closing.first; unit != first; unit = cameFrom.at(unit).first) {
      steps.push_back({unit, cameFrom.at(unit).second});
    }
    std::reverse(steps.begin(), steps.end());
    std::string text = first;
    for (const auto& [unit, where] : steps) text += " -> " + unit + " (" + where + ")";
    loops.push_back(text);
  }
  return loops;
}

std::string Listed(const std::vector<std::string>& loops) {
  std::string text;
  for (const std::string& loop : loops) text += "  " + loop + "\n";
  return text;
}

TEST(IncludeLoops, NoUnitReachesItselfThroughItsIncludes) {
  const std::vector<std::string> loops = FindLoops(ReadUnits(TOLVANIX_SOURCE_DIR));
  EXPECT_TRUE(loops.empty()) << "units that include each other, each loop from its first "
                                "unit, with the include line of every step:\n"
                             << Listed(loops);
}

// The check itself, over small trees: each case is a set of files and the
// loops the check must print for them.
TEST(IncludeLoops, FindsEveryLoopAndOnlyLoops) {
  struct Case {
    const char* What;
    std::map<std::string, std::string> Files;
    std::vector<std::string> Loops;
  };
  const Case cases[] = {
      {"layers that include only downwards",
       {{"app/entry.cpp", "#include \"app/entry.h\"\n#include \"run/top.h\"\n"},
        {"app/entry.h", ""},
        {"run/top.h", "#include \"platform/files.h\"\n"},
        {"run/top.cpp", "#include \"run/top.h\"\n#include \"host/os2.h\"\n"},
        {"platform/files.h", "#include \"host/os2.h\"\n"},
        {"host/os2.h", "#include <cstdint>\n"}},
       {}},
      {"two .cpp files that include each other's header",
       {{"run/drivec.h", ""},
        {"run/drivec.cpp", "#include \"run/drivec.h\"\n#include \"run/scan.h\"\n"},
        {"run/scan.h", ""},
        {"run/scan.cpp", "// a comment\n#include \"run/scan.h\"\n#include \"run/drivec.h\"\n"}},
       {"run/drivec -> run/scan (run/drivec.cpp:2) -> run/drivec (run/scan.cpp:3)"}},
      {"three headers in a ring, across folders",
       {{"host/a.h", "#include \"platform/b.h\"\n"},
        {"platform/b.h", "  #  include \"kbdvio32/c.h\"\n"},
        {"kbdvio32/c.h", "#include \"host/a.h\"\n"}},
       {"host/a -> platform/b (host/a.h:1) -> kbdvio32/c (platform/b.h:1) -> host/a "
        "(kbdvio32/c.h:1)"}},
      {"an include beside the file, and a C source",
       {{"host/paths.h", "#include \"paths_drivec.h\"\n"},
        {"host/paths_drivec.h", ""},
        {"host/paths_drivec.c", "#include \"host/paths.h\"\n"}},
       {"host/paths -> host/paths_drivec (host/paths.h:1) -> host/paths "
        "(host/paths_drivec.c:1)"}},
      {"unit tables, other folders and system headers make no loop",
       {{"run/scan.h", ""},
        {"run/scan.cpp", "#include \"run/scan.h\"\n#include <run/finish.h>\n"},
        {"run/scan_test.cpp", "#include \"run/finish.h\"\n"},
        {"run/finish.h", ""},
        {"run/finish.cpp", "#include \"run/scan.h\"\n#include \"tests/support/x.h\"\n"},
        {"tests/support/x.h", "#include \"run/finish.h\"\n"},
        {"tests/support/x.cpp", "#include \"run/scan.h\"\n"}},
       {}},
      {"two loops apart, each printed once",
       {{"run/a.h", "#include \"run/b.h\"\n"},
        {"run/b.h", "#include \"run/a.h\"\n"},
        {"host/c.cpp", "#include \"host/d.h\"\n"},
        {"host/d.cpp", "#include \"host/c.h\"\n"},
        {"host/c.h", ""},
        {"host/d.h", ""}},
       {"host/c -> host/d (host/c.cpp:1) -> host/c (host/d.cpp:1)",
        "run/a -> run/b (run/a.h:1) -> run/a (run/b.h:1)"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    harness::TempDir tree;
    for (const auto& [file, text] : test.Files) {
      const std::string folder = fs::path(file).parent_path().string();
      fs::create_directories(tree / folder);
      harness::WriteFile(tree / file, text);
    }
    EXPECT_EQ(FindLoops(ReadUnits(tree.Path())), test.Loops);
  }
}

}  // namespace
