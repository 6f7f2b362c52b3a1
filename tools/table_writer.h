// Writes GeoPackage layers and dBase tables through SQLite's and shapelib's
// own writing calls: the example tables, and the tables the tests read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reachrate::tables {

struct cell {
  enum class kind : unsigned char { null, integer, real, text } type = kind::null;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
};
cell null_cell();
cell integer_cell(std::int64_t value);
cell real_cell(double value);
cell text_cell(std::string value);

// One GeoPackage layer: a feature table (a line geometry in `geom` for
// each row) or an attribute table, with an integer primary key `fid`, or
// with a TEXT one where text_fids is given.
struct gpkg_layer {
  std::string name;
  bool features = true;
  std::vector<std::string> column_names;
  std::vector<std::string> column_types;  // SQL types: INTEGER, REAL, TEXT
  std::vector<std::int64_t> fids;
  std::vector<std::string> text_fids;
  std::vector<std::vector<cell>> rows;
};

// A new file (any old one replaced); an empty text, or what went wrong.
std::string write_gpkg(const std::string& path, const std::vector<gpkg_layer>& layers);

struct dbf_field {
  std::string name;  // at most 10 characters
  char type = 'N';   // N, F, C, D or L
  int width = 10;
  int decimals = 0;
};

// A dBase table; real cells of N and F fields are written with the field's
// decimals, text cells as they are; deleted records are marked so.
struct dbf_table {
  std::vector<dbf_field> fields;
  std::vector<std::vector<cell>> records;
  std::vector<bool> deleted;  // by record; missing: not deleted
};

std::string write_dbf(const std::string& path, const dbf_table& table);

}  // namespace reachrate::tables
