// Writes the embedded front end's table as one assembler file: every file's
// bytes through the assembler's binary-include directive, then the table
// sorted by served name, each entry with its name, its bytes and the
// SHA-256 of its bytes. Also writes a depfile naming every file read, so
// the build runs it again when any of them changes.
//
//   asset_table_gen --out table.S --depfile table.d
//                   [--root DIR]...            every file under DIR, served by its path below DIR
//                   [--file SERVED=SOURCE]...  one file kept elsewhere in the tree (another
//                                              library's), served under SERVED
//                   [--manifest FILE --modules DIR]  files taken from the npm packages
//
// Manifest lines (blank lines and "#" lines are skipped):
//   file SERVED SOURCE              one file, SOURCE below the modules folder
//   dir SERVED_DIR SOURCE_DIR EXT COUNT
//                                   every file of SOURCE_DIR ending in EXT, which
//                                   must be exactly COUNT files
//   font SYMBOL SOURCE              a file kept outside the table under its own symbol
//
// The output is rewritten only when its text changes, so an unchanged set
// of files leaves the table's object alone.

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string served;
  fs::path source;
};

struct Font {
  std::string symbol;
  fs::path source;
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "asset_table_gen: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size != 32) {
    fail("SHA-256 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), 32);
}

// The directive that takes a file's bytes as they stand. Spelled in two
// pieces: the compiler cache refuses to cache a source whose text holds the
// directive (it could name a file the cache does not track), and this
// program only writes it.
constexpr const char* INCLUDE_BYTES =
    "\t."
    "incbin ";

// A path as the assembler reads it inside double quotes.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A depfile path: spaces and "#" escaped as Make reads them.
std::string dep_path(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

void add_tree(const fs::path& root, std::vector<Entry>& entries) {
  if (!fs::is_directory(root)) fail("not a folder: " + root.string());
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    std::string served = fs::relative(item.path(), root).generic_string();
    // Editor and system leftovers never become assets.
    std::string leaf = item.path().filename().string();
    if (leaf.starts_with('.') || leaf.ends_with('~')) continue;
    entries.push_back({served, fs::absolute(item.path())});
  }
}

// One file named on the command line as SERVED=SOURCE: a file that has its
// home in another library and is served from the table as well, so that both
// read the same bytes rather than two copies that drift apart.
void add_single(const std::string& spec, std::vector<Entry>& entries) {
  const auto eq = spec.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == spec.size()) fail("--file needs SERVED=SOURCE, got " + spec);
  std::string served = spec.substr(0, eq);
  fs::path source = spec.substr(eq + 1);
  if (served.starts_with('/') || served.find("..") != std::string::npos || served.find('\\') != std::string::npos) {
    fail("--file: " + served + " is not a plain served name");
  }
  if (!fs::is_regular_file(source)) fail("--file: missing " + source.string());
  entries.push_back({served, fs::absolute(source)});
}

void add_manifest(const fs::path& manifest, const fs::path& modules, std::vector<Entry>& entries,
                  std::vector<Font>& fonts) {
  std::istringstream lines(read_file(manifest));
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream words(line);
    std::string kind;
    if (!(words >> kind) || kind.starts_with('#')) continue;
    std::string where = manifest.string() + ":" + std::to_string(number) + ": ";
    if (kind == "file") {
      std::string served, source;
      if (!(words >> served >> source)) fail(where + "file needs SERVED SOURCE");
      fs::path path = modules / source;
      if (!fs::is_regular_file(path)) fail(where + "missing " + path.string() + " (run web/install)");
      entries.push_back({served, fs::absolute(path)});
    } else if (kind == "dir") {
      std::string served, source, ext;
      std::size_t count = 0;
      if (!(words >> served >> source >> ext >> count)) fail(where + "dir needs SERVED_DIR SOURCE_DIR EXT COUNT");
      fs::path dir = modules / source;
      if (!fs::is_directory(dir)) fail(where + "missing folder " + dir.string() + " (run web/install)");
      std::size_t found = 0;
      for (const auto& item : fs::directory_iterator(dir)) {
        if (!item.is_regular_file() || !item.path().filename().string().ends_with(ext)) continue;
        entries.push_back({served + "/" + item.path().filename().string(), fs::absolute(item.path())});
        ++found;
      }
      if (found != count) {
        fail(where + dir.string() + " holds " + std::to_string(found) + " " + ext + " files, the release has " +
             std::to_string(count) + ": the package is not the pinned release");
      }
    } else if (kind == "font") {
      std::string symbol, source;
      if (!(words >> symbol >> source)) fail(where + "font needs SYMBOL SOURCE");
      fs::path path = modules / source;
      if (!fs::is_regular_file(path)) fail(where + "missing " + path.string() + " (run web/install)");
      fonts.push_back({symbol, fs::absolute(path)});
    } else {
      fail(where + "unknown line kind " + kind);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path out, depfile, manifest, modules;
  std::vector<fs::path> roots;
  std::vector<std::string> singles;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) fail("missing value after " + arg);
    std::string value = argv[++i];
    if (arg == "--out")
      out = value;
    else if (arg == "--depfile")
      depfile = value;
    else if (arg == "--root")
      roots.emplace_back(value);
    else if (arg == "--file")
      singles.push_back(value);
    else if (arg == "--manifest")
      manifest = value;
    else if (arg == "--modules")
      modules = value;
    else
      fail("unknown option " + arg);
  }
  if (out.empty()) fail("--out is required");

  std::vector<Entry> entries;
  std::vector<Font> fonts;
  for (const auto& root : roots) add_tree(root, entries);
  for (const auto& single : singles) add_single(single, entries);
  if (!manifest.empty()) add_manifest(manifest, modules, entries, fonts);

  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.served < b.served; });
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].served == entries[i - 1].served) {
      fail("two files are served as " + entries[i].served + ": " + entries[i - 1].source.string() + " and " +
           entries[i].source.string());
    }
  }

  std::ostringstream s;
  s << "# Generated by asset_table_gen: the embedded front end. Do not edit.\n";
  s << "\t.section .rodata.tessaline_ui_assets,\"a\"\n";
  std::uint64_t total = 0;
  std::vector<std::string> digests;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string bytes = read_file(entries[i].source);
    digests.push_back(sha256(bytes));
    total += bytes.size();
    s << "\t.balign 16\n.Ldata" << i << ":\n" << INCLUDE_BYTES << quoted(entries[i].source.string()) << "\n";
    s << ".Ldata" << i << "_end:\n";
    s << ".Lname" << i << ":\n\t.ascii " << quoted(entries[i].served) << "\n";
  }
  for (const auto& font : fonts) {
    std::uint64_t size = fs::file_size(font.source);
    s << "\t.balign 16\n\t.globl " << font.symbol << "\n"
      << font.symbol << ":\n"
      << INCLUDE_BYTES << quoted(font.source.string()) << "\n";
    s << "\t.balign 8\n\t.globl " << font.symbol << "_size\n" << font.symbol << "_size:\n\t.quad " << size << "\n";
    total += size;
  }
  // The records hold addresses, so they live with the data the loader
  // relocates before it makes it read-only.
  s << "\t.section .data.rel.ro.tessaline_ui_assets,\"aw\"\n\t.balign 8\n";
  s << "\t.globl tessaline_ui_asset_records\ntessaline_ui_asset_records:\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    s << "\t.quad .Lname" << i << ", " << entries[i].served.size() << ", .Ldata" << i << ", .Ldata" << i
      << "_end - .Ldata" << i << "\n\t.byte ";
    for (std::size_t b = 0; b < 32; ++b) {
      s << (b ? "," : "") << static_cast<unsigned>(static_cast<unsigned char>(digests[i][b]));
    }
    s << "\n";
  }
  s << "\t.section .rodata.tessaline_ui_assets,\"a\"\n\t.balign 8\n";
  s << "\t.globl tessaline_ui_asset_count\ntessaline_ui_asset_count:\n\t.quad " << entries.size() << "\n";
  s << "# " << entries.size() << " files, " << total << " bytes\n";
  s << "\t.section .note.GNU-stack,\"\",@progbits\n";

  std::string text = s.str();
  std::error_code ignored;
  if (!fs::exists(out) || read_file(out) != text) {
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    o << text;
    if (!o) fail("cannot write " + out.string());
  } else {
    // Unchanged: keep the file (and its time) so nothing downstream rebuilds.
  }

  if (!depfile.empty()) {
    std::ostringstream d;
    d << dep_path(out.string()) << ":";
    for (const auto& e : entries) d << " \\\n  " << dep_path(e.source.string());
    for (const auto& f : fonts) d << " \\\n  " << dep_path(f.source.string());
    if (!manifest.empty()) d << " \\\n  " << dep_path(fs::absolute(manifest).string());
    d << "\n";
    std::ofstream o(depfile, std::ios::binary | std::ios::trunc);
    o << d.str();
  }
  std::cout << "asset_table_gen: " << entries.size() << " files, " << total << " bytes\n";
  return 0;
}
