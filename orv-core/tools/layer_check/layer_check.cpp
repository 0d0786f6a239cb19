// The include check of orv-core's layers. It runs on every build that
// touches a source, so each file is read once and scanned by hand, and the
// angled includes that may be the system's are looked up on disk once each.
#include "layer_check.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace orv::layer_check {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUsage =
    "usage: orv_layer_check --src <orv-core/src> --layers <l1,l2,...> [--support <tests/support>] "
    "[--stamp <file>]";

struct Include {
  std::string path;  // between the delimiters
  char open = '"';   // '"' or '<'
  std::string written() const { return open == '"' ? "\"" + path + "\"" : "<" + path + ">"; }
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The #include lines of a file, in order. Only the state of comments is
// carried from line to line (a block comment may span lines); string and
// character literals are stepped over so that a "/*" inside one does not
// start a comment. Nothing is copied but the include paths.
std::vector<Include> scan_includes(std::string_view text) {
  std::vector<Include> found;
  bool in_block = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;

    std::size_t i = 0;
    if (in_block) {
      std::size_t close = line.find("*/");
      if (close == std::string_view::npos) continue;
      in_block = false;
      i = close + 2;
    }
    while (i < line.size() && is_space(line[i])) ++i;
    if (i < line.size() && line[i] == '#') {
      std::size_t at = i + 1;
      while (at < line.size() && is_space(line[at])) ++at;
      if (line.substr(at, 7) == "include") {
        at += 7;
        while (at < line.size() && is_space(line[at])) ++at;
        if (at < line.size() && (line[at] == '"' || line[at] == '<')) {
          char open = line[at];
          std::size_t stop = line.find(open == '"' ? '"' : '>', at + 1);
          if (stop != std::string_view::npos) {
            found.push_back({std::string(line.substr(at + 1, stop - at - 1)), open});
            i = stop + 1;
          }
        }
      }
    }
    // What the rest of the line leaves open for the next one.
    while ((i = line.find_first_of("/\"'", i)) != std::string_view::npos) {
      char c = line[i];
      if (c == '/') {
        if (i + 1 < line.size() && line[i + 1] == '/') break;
        if (i + 1 < line.size() && line[i + 1] == '*') {
          std::size_t close = line.find("*/", i + 2);
          if (close == std::string_view::npos) {
            in_block = true;
            break;
          }
          i = close + 2;
        } else {
          ++i;
        }
        continue;
      }
      for (++i; i < line.size() && line[i] != c; ++i) {
        if (line[i] == '\\') ++i;
      }
      ++i;
    }
  }
  return found;
}

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return std::nullopt;
  return text;
}

bool is_source(const fs::path& path) {
  auto ext = path.extension();
  return ext == ".h" || ext == ".cpp";
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// One source of a layer; `module` is empty for a plain file of the layer.
struct SourceFile {
  std::string shown;  // "src/<layer>/<module>/..."
  fs::path path;
  std::string layer;
  std::string module;
  bool is_test = false;
};

struct Edge {
  std::string from;
  std::string to;
  bool operator<(const Edge& other) const {
    return std::tie(from, to) < std::tie(other.from, other.to);
  }
};

class Checker {
 public:
  explicit Checker(const Options& options) : options_(options) {
    for (std::size_t i = 0; i < options.layers.size(); ++i) rank_[options.layers[i]] = i;
    if (options.support) support_shown_ = shown_support_folder(*options.support);
  }

  std::vector<std::string> run() {
    std::vector<SourceFile> files = read_structure();
    for (const SourceFile& file : files) check_file(file);
    report_circles();
    std::vector<std::string> all = std::move(structure_);
    all.insert(all.end(), includes_.begin(), includes_.end());
    all.insert(all.end(), circles_.begin(), circles_.end());
    return all;
  }

 private:
  // The support folder as a path under orv-core/ when it lies there, so the
  // lines name it as they name the sources.
  std::string shown_support_folder(const fs::path& support) const {
    std::error_code ec;
    fs::path root = fs::weakly_canonical(options_.src, ec).parent_path();
    fs::path folder = fs::weakly_canonical(support, ec);
    fs::path relative = folder.lexically_relative(root);
    if (!relative.empty() && *relative.begin() != "..") return relative.generic_string();
    return support.generic_string();
  }

  // The layer folders, their modules and sources, with the structure
  // problems on the way.
  std::vector<SourceFile> read_structure() {
    std::error_code ec;
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(options_.src, ec)) {
      std::string name = entry.path().filename().string();
      std::error_code type_ec;
      if (entry.is_directory(type_ec)) {
        if (!rank_.contains(name))
          entries.push_back("layering: src/" + name + " is a folder of no layer");
      } else if (is_source(entry.path())) {
        entries.push_back("layering: src/" + name + " is in no layer");
      }
    }
    std::sort(entries.begin(), entries.end());
    structure_ = std::move(entries);

    std::map<std::string, std::vector<std::string>> layers_of;  // module -> layers, by rank
    std::vector<SourceFile> files;
    for (const std::string& layer : options_.layers) {
      fs::path folder = options_.src / layer;
      std::error_code dir_ec;
      if (!fs::is_directory(folder, dir_ec)) {
        structure_.push_back("layering: the layer " + layer + " has no folder src/" + layer);
        continue;
      }
      for (const auto& entry : fs::directory_iterator(folder, dir_ec)) {
        std::error_code type_ec;
        if (entry.is_directory(type_ec))
          layers_of[entry.path().filename().string()].push_back(layer);
      }
      auto it = fs::recursive_directory_iterator(folder, dir_ec);
      for (; !dir_ec && it != fs::recursive_directory_iterator(); it.increment(dir_ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || !is_source(it->path())) continue;
        fs::path relative = it->path().lexically_relative(folder);
        SourceFile file;
        file.path = it->path();
        file.shown = "src/" + layer + "/" + relative.generic_string();
        file.layer = layer;
        if (std::next(relative.begin()) != relative.end()) file.module = relative.begin()->string();
        file.is_test = ends_with(relative.filename().string(), "_test.cpp");
        files.push_back(std::move(file));
      }
    }
    for (const auto& [module, layers] : layers_of) {
      module_layer_[module] = layers.front();
      if (layers.size() < 2) continue;
      std::string line =
          "layering: the module " + module + " is in " + std::to_string(layers.size()) + " layers:";
      for (std::size_t i = 0; i < layers.size(); ++i) {
        line += (i == 0 ? " src/" : (i + 1 == layers.size() ? " and src/" : ", src/")) + layers[i] +
                "/" + module;
      }
      structure_.push_back(line);
    }
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.shown < b.shown; });
    return files;
  }

  bool exists_in_tree(const std::string& layer, const std::string& path) {
    std::string key = layer + "/" + path;
    auto it = exists_.find(key);
    if (it != exists_.end()) return it->second;
    std::error_code ec;
    bool found = fs::is_regular_file(options_.src / layer / path, ec);
    exists_.emplace(std::move(key), found);
    return found;
  }

  const std::vector<Include>* support_includes(const std::string& name) {
    auto it = support_.find(name);
    if (it == support_.end()) {
      std::optional<std::vector<Include>> includes;
      if (auto text = read_whole(*options_.support / name)) includes = scan_includes(*text);
      it = support_.emplace(name, std::move(includes)).first;
    }
    return it->second ? &*it->second : nullptr;
  }

  void check_file(const SourceFile& file) {
    auto text = read_whole(file.path);
    if (!text) {
      includes_.push_back("layering: " + file.shown + " cannot be read");
      return;
    }
    std::deque<std::string> pending;  // support headers still to read
    for (const Include& include : scan_includes(*text)) {
      if (file.is_test && is_support(include)) {
        pending.push_back(include.path.substr(8));
      } else {
        check_include(file, include, file.shown);
      }
    }
    if (!options_.support) return;
    std::set<std::string> seen;
    while (!pending.empty()) {
      std::string name = std::move(pending.front());
      pending.pop_front();
      if (!seen.insert(name).second) continue;
      const std::vector<Include>* inner = support_includes(name);
      if (inner == nullptr) continue;
      std::string shown = file.shown + " (through " + support_shown_ + "/" + name + ")";
      for (const Include& include : *inner) {
        if (is_support(include)) {
          pending.push_back(include.path.substr(8));
        } else {
          check_include(file, include, shown);
        }
      }
    }
  }

  static bool is_support(const Include& include) {
    return include.open == '"' && include.path.starts_with("support/");
  }

  // One include made on behalf of `file` (directly, or through a support
  // header when `shown` says so).
  void check_include(const SourceFile& file, const Include& include, const std::string& shown) {
    std::size_t slash = include.path.find('/');
    if (slash == std::string::npos) return;
    std::string target = include.path.substr(0, slash);
    auto found = module_layer_.find(target);
    if (found == module_layer_.end()) {
      if (include.open == '"') {
        includes_.push_back("layering: " + shown + " includes " + include.written() + ", and " +
                            target + " names no module of any layer");
      }
      return;
    }
    const std::string& target_layer = found->second;
    // <net/if.h> is the system's unless the net module holds that file.
    if (include.open == '<' && !exists_in_tree(target_layer, include.path)) return;

    if (rank_.at(target_layer) > rank_.at(file.layer)) {
      std::string below = file.module.empty() ? "the layer " + file.layer
                                              : file.module + " (layer " + file.layer + ")";
      includes_.push_back("layering: " + shown + " includes " + include.written() + ", and " +
                          target + " (layer " + target_layer + ") is above " + below);
      return;
    }
    if (target_layer == file.layer && !file.module.empty() && target != file.module) {
      // The first file (in sorted order) that makes an edge stands for it.
      edges_[file.layer].emplace(Edge{file.module, target},
                                 shown + " includes " + include.written());
    }
  }

  void report_circles() {
    for (const std::string& layer : options_.layers) {
      auto found = edges_.find(layer);
      if (found == edges_.end()) continue;
      const std::map<Edge, std::string>& edges = found->second;
      std::map<std::string, std::vector<std::string>> next;  // sorted, so the walk is fixed
      for (const auto& [edge, witness] : edges) {
        next[edge.from].push_back(edge.to);
        next[edge.to];
      }
      for (const std::vector<std::string>& component : strong_components(next)) {
        if (component.size() < 2) continue;
        std::vector<std::string> cycle = cycle_through(component, next);
        std::string line = "layering: a circle between folders of the layer " + layer + ": ";
        std::string witnesses;
        for (std::size_t i = 0; i < cycle.size(); ++i) line += cycle[i] + " -> ";
        line += cycle.front() + " (";
        for (std::size_t i = 0; i < cycle.size(); ++i) {
          if (i > 0) line += "; ";
          line += edges.at(Edge{cycle[i], cycle[(i + 1) % cycle.size()]});
        }
        circles_.push_back(line + ")");
      }
    }
  }

  // Tarjan's components, each sorted, ordered by their first module.
  static std::vector<std::vector<std::string>> strong_components(
      const std::map<std::string, std::vector<std::string>>& next) {
    std::map<std::string, std::size_t> index, low;
    std::set<std::string> on_stack;
    std::vector<std::string> stack;
    std::vector<std::vector<std::string>> components;
    std::size_t counter = 0;
    std::function<void(const std::string&)> visit = [&](const std::string& node) {
      index[node] = low[node] = counter++;
      stack.push_back(node);
      on_stack.insert(node);
      for (const std::string& to : next.at(node)) {
        if (!index.contains(to)) {
          visit(to);
          low[node] = std::min(low[node], low[to]);
        } else if (on_stack.contains(to)) {
          low[node] = std::min(low[node], index[to]);
        }
      }
      if (low[node] != index[node]) return;
      std::vector<std::string> component;
      std::string top;
      do {
        top = stack.back();
        stack.pop_back();
        on_stack.erase(top);
        component.push_back(top);
      } while (top != node);
      std::sort(component.begin(), component.end());
      components.push_back(std::move(component));
    };
    for (const auto& [node, targets] : next) {
      if (!index.contains(node)) visit(node);
    }
    std::sort(components.begin(), components.end());
    return components;
  }

  // The shortest cycle from the component's first module back to itself.
  static std::vector<std::string> cycle_through(
      const std::vector<std::string>& component,
      const std::map<std::string, std::vector<std::string>>& next) {
    std::set<std::string> inside(component.begin(), component.end());
    const std::string& start = component.front();
    std::map<std::string, std::string> parent;
    std::deque<std::string> queue{start};
    std::set<std::string> reached{start};
    while (!queue.empty()) {
      std::string node = queue.front();
      queue.pop_front();
      for (const std::string& to : next.at(node)) {
        if (to == start) {
          std::vector<std::string> cycle;
          for (std::string at = node; at != start; at = parent.at(at)) cycle.push_back(at);
          cycle.push_back(start);
          std::reverse(cycle.begin(), cycle.end());
          return cycle;
        }
        if (inside.contains(to) && reached.insert(to).second) {
          parent[to] = node;
          queue.push_back(to);
        }
      }
    }
    return {start};  // unreachable for a component of two or more
  }

  const Options& options_;
  std::map<std::string, std::size_t> rank_;
  std::map<std::string, std::string> module_layer_;  // module -> its (lowest) layer
  std::string support_shown_;
  std::unordered_map<std::string, bool> exists_;
  std::map<std::string, std::optional<std::vector<Include>>> support_;
  std::map<std::string, std::map<Edge, std::string>> edges_;  // layer -> edge -> witness
  std::vector<std::string> structure_;
  std::vector<std::string> includes_;
  std::vector<std::string> circles_;
};

bool touch(const fs::path& path) {
  {
    std::ofstream out(path, std::ios::app);
    if (!out) return false;
  }
  std::error_code ec;
  fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
  return !ec;
}

}  // namespace

std::expected<Options, std::string> parse_arguments(std::span<const std::string> args) {
  Options options;
  bool have_src = false;
  bool have_layers = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag != "--src" && flag != "--layers" && flag != "--support" && flag != "--stamp") {
      return std::unexpected("unknown argument " + flag);
    }
    if (i + 1 == args.size() || args[i + 1].empty()) {
      return std::unexpected(flag + " needs a value");
    }
    const std::string& value = args[++i];
    if (flag == "--src") {
      options.src = value;
      have_src = true;
    } else if (flag == "--support") {
      options.support = value;
    } else if (flag == "--stamp") {
      options.stamp = value;
    } else {
      options.layers.clear();
      std::set<std::string> seen;
      std::size_t start = 0;
      while (true) {
        std::size_t comma = value.find(',', start);
        std::string layer = value.substr(start, comma == std::string::npos ? comma : comma - start);
        if (layer.empty() || layer.find('/') != std::string::npos) {
          return std::unexpected("--layers holds an empty or invalid name");
        }
        if (!seen.insert(layer).second)
          return std::unexpected("--layers names " + layer + " twice");
        options.layers.push_back(std::move(layer));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      have_layers = true;
    }
  }
  if (!have_src) return std::unexpected(std::string("--src is required"));
  if (!have_layers) return std::unexpected(std::string("--layers is required"));
  return options;
}

std::vector<std::string> find_problems(const Options& options) { return Checker(options).run(); }

Outcome run(std::span<const std::string> args) {
  auto options = parse_arguments(args);
  std::error_code ec;
  if (options && !fs::is_directory(options->src, ec)) {
    options = std::unexpected(options->src.string() + " is not a folder");
  }
  if (!options) return {2, {"orv_layer_check: " + options.error(), std::string(kUsage)}};

  Outcome outcome;
  outcome.lines = find_problems(*options);
  if (!outcome.lines.empty()) {
    outcome.status = 1;
    outcome.lines.push_back("layering: " + std::to_string(outcome.lines.size()) +
                            " problem(s); the layers and their order are in "
                            "orv-core/cmake/layers.cmake");
    return outcome;
  }
  if (options->stamp && !touch(*options->stamp)) {
    return {2, {"orv_layer_check: cannot write the stamp " + options->stamp->string()}};
  }
  return outcome;
}

}  // namespace orv::layer_check
