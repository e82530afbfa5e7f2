// Build step: makes the empty state.db that a first start makes (WAL mode, every schema step, the version and
// the task tables in one commit) and writes its bytes out as a C++ source, so that a new home's file is one
// write instead of the schema's statements and the journal switch's syncs.
//
//   state_image OUT.cpp SCRATCH.db
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "vantro/store/migrations.hpp"
#include "vantro/store/task_schema.hpp"

namespace {

bool run(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::cerr << "state_image: " << (error ? error : "unknown error") << "\n";
  sqlite3_free(error);
  return false;
}

bool make_database(const std::filesystem::path& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix, ec);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    std::cerr << "state_image: cannot open " << path << "\n";
    sqlite3_close(db);
    return false;
  }
  std::string script = "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; BEGIN IMMEDIATE;";
  for (const char* step : vantro::store::migrations()) script += step;
  script += "PRAGMA user_version = " + std::to_string(vantro::store::kSchemaVersion) + ";";
  script += vantro::store::kTaskSchema;
  script += "COMMIT;";
  const bool made = run(db, script);
  // The last connection's close moves the WAL into the file and removes it.
  return sqlite3_close(db) == SQLITE_OK && made;
}

// Zeros, the bulk of an empty database, as "\0" where no digit follows; the rest as octal escapes.
void write_literal(std::ostream& out, const std::string& bytes) {
  std::size_t column = 0;
  out << '"';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const bool digit_next = i + 1 < bytes.size() && bytes[i + 1] >= '0' && bytes[i + 1] <= '7';
    char piece[8];
    if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\' && byte != '?') {
      piece[0] = static_cast<char>(byte);
      piece[1] = '\0';
    } else if (digit_next) {
      std::snprintf(piece, sizeof piece, "\\%03o", byte);
    } else {
      std::snprintf(piece, sizeof piece, "\\%o", byte);
    }
    out << piece;
    column += std::char_traits<char>::length(piece);
    if (column >= 110) {
      out << "\"\n\"";
      column = 0;
    }
  }
  out << '"';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: state_image OUT.cpp SCRATCH.db\n";
    return 2;
  }
  const std::filesystem::path scratch = argv[2];
  if (!make_database(scratch)) return 1;
  std::ifstream in(scratch, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return 1;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << "// Made by crates/store/tools/state_image.cpp from the schema steps and the task tables.\n"
         "#include \"state_image.hpp\"\n\nnamespace vantro::store {\n\nnamespace {\n\nconstexpr char kImage[] =\n";
  write_literal(out, bytes);
  out << ";\n\n}  // namespace\n\nstd::string_view empty_state_image() { return {kImage, sizeof kImage - 1}; }\n\n"
         "}  // namespace vantro::store\n";
  out.close();
  return out ? 0 : 1;
}
