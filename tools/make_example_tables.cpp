// Makes examples/reaches.gpkg and examples/reaches.dbf: the five example
// reaches of examples/reaches.dat with their lengths in km and their widths
// in m, the exact conversions of the miles and feet there, so that both
// tables give the example's very blocks.
//   make_example_tables FOLDER
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "table_writer.h"

namespace {

using namespace reachrate::tables;

// One reach, its measures kept as decimal text so that the table below shows the exact digits;
// they become doubles when the cells are made.
struct example_reach {
  int RCH;
  const char* NAME;
  // For example, 0.85 mi gives 1.3679424 km, with no digit rounded away.
  const char* LENGTH_KM;  // LENGTH mi × 1.609344
  const char* ELUP;
  const char* ELDN;
  // For example, 4.5 ft gives 1.3716 m.
  const char* W1_M;  // W1 ft × 0.3048
  const char* W2_M;
  const char* BKFH;
  const char* SFP;
  const char* NCH;
  const char* NFP;
};

constexpr example_reach reaches[] = {
    {101, "headwater stream", "1.3679424", "1520.0", "1494.5", "1.3716", "2.7432", "1.20", "0.1500", "1.00", "1.00"},
    {102, "", "5.4717696", "1494.5", "1471.0", "3.6576", "7.9248", "2.80", "0.0800", "1.00", "1.00"},
    {205, "", "10.0584", "612.4", "603.1", "25.908", "42.672", "7.50", "0.0100", "1.00", "1.00"},
    {310, "", "20.5996032", "95.2", "93.6", "128.016", "185.928", "14.00", "0.0015", "1.00", "1.00"},
    {415, "", "3.3796224", "350.0", "346.2", "9.144", "16.764", "4.00", "0.0400", "1.35", "2.20"},
};

// The order here must match numbers_of, because names and values are paired by position alone.
const std::vector<std::string> number_columns = {"LENGTH_KM", "ELUP", "ELDN", "W1_M", "W2_M",
                                                 "BKFH",      "SFP",  "NCH",  "NFP"};

// Leaves out RCH and NAME, which both tables place before these nine numbers.
std::vector<const char*> numbers_of(const example_reach& r) {
  return {r.LENGTH_KM, r.ELUP, r.ELDN, r.W1_M, r.W2_M, r.BKFH, r.SFP, r.NCH, r.NFP};
}

// The features flag keeps its default of true, so write_layer also adds a line geometry to each
// row.
gpkg_layer example_layer() {
  gpkg_layer layer;
  layer.name = "reaches";
  layer.column_names = {"RCH", "NAME"};
  layer.column_types = {"INTEGER", "TEXT"};
  for (const std::string& name : number_columns) {
    layer.column_names.push_back(name);
    layer.column_types.emplace_back("REAL");
  }
  // The key counts rows from 1 and is independent of RCH: reach 205 gets fid 3.
  std::int64_t fid = 1;
  for (const example_reach& r : reaches) {
    std::vector<cell> row = {integer_cell(r.RCH), text_cell(r.NAME)};
    for (const char* number : numbers_of(r)) row.push_back(real_cell(std::strtod(number, nullptr)));
    layer.fids.push_back(fid++);
    layer.rows.push_back(std::move(row));
  }
  return layer;
}

// No deletion marks are set, so write_dbf leaves all five records live.
dbf_table example_table() {
  dbf_table table;
  // Fields follow the cell order of the records below. The decimals are enough to keep the digits
  // of the source text: 20.5996032 needs all seven of LENGTH_KM, and 1.3716 all four of W1_M.
  table.fields = {{"RCH", 'N', 5, 0},        {"NAME", 'C', 40, 0},     {"LENGTH_KM", 'N', 12, 7},
                  {"ELUP", 'N', 8, 1},       {"ELDN", 'N', 8, 1},      {"W1_M", 'N', 10, 4},
                  {"W2_M", 'N', 10, 4},      {"BKFH", 'N', 6, 2},      {"SFP", 'N', 7, 4},
                  {"NCH", 'N', 5, 2},        {"NFP", 'N', 5, 2}};
  for (const example_reach& r : reaches) {
    std::vector<cell> record = {integer_cell(r.RCH), text_cell(r.NAME)};
    for (const char* number : numbers_of(r)) record.push_back(real_cell(std::strtod(number, nullptr)));
    table.records.push_back(std::move(record));
  }
  return table;
}

}  // namespace

// Exits with 2 for wrong usage, 1 when a table cannot be written and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_example_tables FOLDER\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  std::string problem = write_gpkg(folder + "/reaches.gpkg", {example_layer()});
  // Skipped when the GeoPackage failed, so the first message is the one printed.
  if (problem.empty()) problem = write_dbf(folder + "/reaches.dbf", example_table());
  if (!problem.empty()) {
    std::fprintf(stderr, "make_example_tables: %s\n", problem.c_str());
    return 1;
  }
  return 0;
}
