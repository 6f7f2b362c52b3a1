// Writes the reaches generate_reaches writes for the same COUNT as a
// GeoPackage attribute table (layer reaches) and as a DBF table, in the
// record's units, so that both give the blocks of the fixed-column file:
// the table inputs of the throughput benchmark. The layer and the table
// are made by the table writer's calls, their rows added by SQLite's and
// shapelib's, one at a time, in bounded memory.
#include <shapefil.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "reach_generator.h"
#include "table_writer.h"

namespace {

using namespace reachrate;

// The order is shared by three places: values_of, the SQL parameters and the DBF field indexes.
// RCH must stay first, since both writers store index 0 as an integer and loop over the other nine
// from 1.
constexpr const char* field_names[] = {"RCH", "LENGTH", "ELUP", "ELDN", "W1", "W2", "BKFH", "SFP", "NCH", "NFP"};

std::vector<double> values_of(const reach_record& r) {
  // Braces reject a conversion from integer to double as narrowing, so RCH needs its cast; the
  // floats widen exactly.
  return {static_cast<double>(r.RCH),  r.LENGTH, r.ELUP, r.ELDN, r.W1, r.W2, r.BKFH, r.SFP, r.NCH, r.NFP};
}

bool write_gpkg_rows(const std::string& path, long count) {
  tables::gpkg_layer layer;
  layer.name = "reaches";
  layer.features = false;
  for (const char* name : field_names) {
    layer.column_names.emplace_back(name);
    layer.column_types.emplace_back(std::string(name) == "RCH" ? "INTEGER" : "REAL");
  }
  // An empty string means success. The layer is created without rows here, then the file is opened
  // again through SQLite to add them.
  if (const std::string problem = tables::write_gpkg(path, {layer}); !problem.empty()) {
    std::fprintf(stderr, "generate_tables: %s\n", problem.c_str());
    return false;
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* row = nullptr;
  // One transaction holds all the inserts; otherwise SQLite would commit each row on its own. The
  // statement has eleven parameters: a row id, then the ten fields.
  bool written = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                 sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
                 sqlite3_prepare_v2(db, "INSERT INTO reaches VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &row,
                                    nullptr) == SQLITE_OK;
  // A generator with the default state, as in write_dbf_rows, so both tables receive the same
  // sequence of reaches.
  bench::reach_generator generator;
  for (long i = 0; i < count && written; ++i) {
    const reach_record r = bench::generate_reach(generator, static_cast<std::int32_t>(i % 99999 + 1));
    const std::vector<double> values = values_of(r);
    // A statement that has been stepped must be reset before SQLite accepts new bindings.
    sqlite3_reset(row);
    written = sqlite3_bind_int64(row, 1, i + 1) == SQLITE_OK && sqlite3_bind_int64(row, 2, r.RCH) == SQLITE_OK;
    // Parameters count from 1 and the first two are taken, so values[1] goes to parameter 3 and
    // values[9] to parameter 11.
    for (int k = 1; k < 10 && written; ++k) written = sqlite3_bind_double(row, k + 2, values[k]) == SQLITE_OK;
    written = written && sqlite3_step(row) == SQLITE_DONE;
  }
  // Finalized before the close, which SQLite refuses while a statement is open; a null statement
  // is accepted. After a failure COMMIT is skipped, and closing rolls the inserts back.
  sqlite3_finalize(row);
  written = written && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  // The message belongs to the connection, so it is read before the close.
  if (!written) std::fprintf(stderr, "generate_tables: %s: %s\n", path.c_str(), sqlite3_errmsg(db));
  sqlite3_close(db);
  return written;
}

bool write_dbf_rows(const std::string& path, long count) {
  tables::dbf_table table;
  // RCH gets 5 digits, enough for the highest number, 99999. The others get 4 decimals, which SFP
  // needs; the generator rounds the rest to 2 or 3.
  for (const char* name : field_names)
    table.fields.push_back({name, 'N', std::string(name) == "RCH" ? 5 : 12, std::string(name) == "RCH" ? 0 : 4});
  if (const std::string problem = tables::write_dbf(path, table); !problem.empty()) {
    std::fprintf(stderr, "generate_tables: %s\n", problem.c_str());
    return false;
  }
  DBFHandle handle = DBFOpen(path.c_str(), "r+b");
  bool written = handle != nullptr;
  bench::reach_generator generator;
  for (long i = 0; i < count && written; ++i) {
    const reach_record r = bench::generate_reach(generator, static_cast<std::int32_t>(i % 99999 + 1));
    const std::vector<double> values = values_of(r);
    const int record = static_cast<int>(i);
    // Writing to the record just past the last one appends it, so records must be written in
    // ascending order. There is no id column: values[k] goes to field k.
    written = DBFWriteIntegerAttribute(handle, record, 0, r.RCH) != 0;
    for (int k = 1; k < 10 && written; ++k) written = DBFWriteDoubleAttribute(handle, record, k, values[k]) != 0;
  }
  if (handle != nullptr) DBFClose(handle);
  if (!written) std::fprintf(stderr, "generate_tables: cannot write %s\n", path.c_str());
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: generate_tables COUNT GPKG_FILE DBF_FILE\n");
    return 2;
  }
  const long count = std::atol(argv[1]);
  // The DBF table is not started if the GeoPackage failed.
  return write_gpkg_rows(argv[2], count) && write_dbf_rows(argv[3], count) ? 0 : 1;
}
