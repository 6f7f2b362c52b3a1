// GeoPackage and DBF inputs through the built binary. The tables are made
// with SQLite's and shapelib's own writing calls; the same numbers give the
// same bytes as in CSV, under -j too.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <tuple>

#include "e2e/e2e_support.h"
#include "table_writer.h"

namespace reachrate::testing {
namespace {

using tables::cell;
using reach_texts = std::array<std::string, 10>;  // RCH to NFP, as decimal text

const std::string example_dat = read_file(REACHRATE_SOURCE_DIR "/examples/reaches.dat");
// The order matches reach_texts, so one index serves both: 0 is RCH, 2 is ELUP, 4 is W1, 9 is NFP.
// The tables built below put a NAME column in front, so field f sits at column f + 1 there.
const std::vector<std::string> field_names = {"RCH", "LENGTH", "ELUP", "ELDN", "W1",
                                              "W2",  "BKFH",   "SFP",  "NCH",  "NFP"};

// Reaches whose numbers take every written form: points, exponents, signs,
// whole numbers, leading zeros; many, so that -j cuts them into pieces.
std::vector<reach_texts> varied_reaches(int count) {
  std::vector<reach_texts> reaches;
  for (int i = 1; i <= count; ++i) {
    // Each text stays far below 24 characters for the counts used here; the longest, such as
    // "1400.25", has seven.
    char texts[4][24];
    // The 5 after the number keeps every length nonzero and different: 1 gives 0.15, 10 gives
    // 0.105, 700 gives 0.7005. Without it 1 and 10 would both be 0.1.
    std::snprintf(texts[0], sizeof(texts[0]), "0.%d5", i);
    // ELDN runs from 1400.25 to 1496.25, below the ELUP of 1.5e3, so the bed of every reach falls.
    // ColumnsMapAndCheckFindings relies on this when it raises a single ELDN to get its finding.
    std::snprintf(texts[1], sizeof(texts[1]), "%d.25", 1400 + i % 97);
    std::snprintf(texts[2], sizeof(texts[2]), "0%d", 30 + i % 50);
    std::snprintf(texts[3], sizeof(texts[3]), "6.%d", i);
    // W1 is 20 to 29 and W2 is 30 to 79, so W2 is the larger in every reach. NFP is -0.75 in each
    // third reach, which brings a minus sign into the data. Reach 3, for example, has LENGTH 0.35,
    // W1 23, W2 "033", BKFH 6.3 and NFP -0.75.
    reaches.push_back({std::to_string(i), texts[0], "1.5e3", texts[1], std::to_string(20 + i % 10), texts[2],
                       texts[3], "2E-2", "1", i % 3 ? "1.5" : "-0.75"});
  }
  return reaches;
}

std::string csv_of(const std::vector<reach_texts>& reaches) {
  std::string text = "RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\n";
  for (const reach_texts& r : reaches) {
    // The texts go in unquoted and unchanged, which works because none of them holds a comma.
    for (std::size_t i = 0; i < r.size(); ++i) text += (i ? "," : "") + r[i];
    text += '\n';
  }
  return text;
}

// RCH an INTEGER, ELUP the TEXT, the rest REAL: each as stored.
tables::gpkg_layer layer_of(const std::vector<reach_texts>& reaches, const std::string& name = "reaches") {
  tables::gpkg_layer layer;
  layer.name = name;
  // NAME is no field of a reach. It shifts the others by one, so a test that changes W1 (field 4)
  // must write to column_names[5] and rows[r][5].
  layer.column_names = {"NAME"};
  layer.column_types = {"TEXT"};
  for (std::size_t i = 0; i < field_names.size(); ++i) {
    layer.column_names.push_back(field_names[i]);
    // Only ELUP keeps its written form, such as "1.5e3". The REAL columns hold the double that
    // strtod makes of the text, so "2E-2" is stored as 0.02 and the tool must print the same bytes
    // from it as from the CSV text.
    layer.column_types.emplace_back(i == 0 ? "INTEGER" : i == 2 ? "TEXT" : "REAL");
  }
  for (std::size_t r = 0; r < reaches.size(); ++r) {
    std::vector<cell> row = {tables::text_cell("reach " + reaches[r][0])};
    for (std::size_t i = 0; i < field_names.size(); ++i) {
      const std::string& text = reaches[r][i];
      row.push_back(i == 0   ? tables::integer_cell(std::atoll(text.c_str()))
                    : i == 2 ? tables::text_cell(text)
                             : tables::real_cell(std::strtod(text.c_str(), nullptr)));
    }
    // Keys count from 1 in the order of the rows. Tests that look at the key in a message, or at
    // the reading order, put their own in fids.
    layer.fids.push_back(static_cast<std::int64_t>(r) + 1);
    layer.rows.push_back(std::move(row));
  }
  return layer;
}

// Numeric fields holding the texts as they stand.
tables::dbf_table dbf_of(const std::vector<reach_texts>& reaches) {
  tables::dbf_table table;
  table.fields.push_back({"NAME", 'C', 20, 0});
  // Twelve characters hold every text of varied_reaches. The cells are passed as text and not as
  // numbers, so that exponents and leading zeros reach the file instead of being formatted anew
  // with four decimals.
  for (const std::string& name : field_names) table.fields.push_back({name, 'N', 12, 4});
  for (const reach_texts& r : reaches) {
    std::vector<cell> record = {tables::text_cell("reach " + r[0])};
    for (const std::string& text : r) record.push_back(tables::text_cell(text));
    table.records.push_back(std::move(record));
  }
  return table;
}

// Where a DBF file's records begin and how long each is, from its header.
struct dbf_shape {
  off_t header = 0;
  off_t record = 0;
};
dbf_shape dbf_shape_of(const std::string& path) {
  const std::string text = read_file(path);
  // The step through unsigned char matters: where char is signed, a byte of 0x80 or more would
  // become negative and spoil the sum. The header keeps both lengths as 16-bit numbers, low byte
  // first, so bytes 0x81 0x01 give 129 | 256 = 385. A file too short for its header makes at()
  // throw.
  const auto byte = [&](std::size_t at) { return static_cast<off_t>(static_cast<unsigned char>(text.at(at))); };
  return {byte(8) | byte(9) << 8, byte(10) | byte(11) << 8};
}

// write_gpkg returns an empty text on success, and otherwise the text shows up in the failure.
// ASSERT_EQ needs a function returning void, and it leaves this helper only, not the test that
// called it.
void make_gpkg(const temp_folder& folder, const std::string& name, const std::vector<tables::gpkg_layer>& layers) {
  ASSERT_EQ(tables::write_gpkg(folder.file(name), layers), "");
}

void make_dbf(const temp_folder& folder, const std::string& name, const tables::dbf_table& table) {
  ASSERT_EQ(tables::write_dbf(folder.file(name), table), "");
}

TEST(Tables, TheExampleTablesGiveTheExampleBlocks) {
  temp_folder folder;
  write_file(folder.file("reaches.dat"), example_dat);
  // The run over fixed records is the yardstick: every table input below must give the same
  // standard output and the same file.
  const tool_result fixed = run_with(folder, {"reaches.dat", "fixed.ftb"});
  ASSERT_EQ(fixed.exit_code, 0) << fixed.err;
  // The committed tables, and the same made anew by the script that made them.
  const std::string made = folder.file("made");
  // The && keeps the program from running when mkdir fails, and the quotes let the folder's path
  // hold blanks. The status is 0 only if both commands succeed.
  ASSERT_EQ(std::system(("mkdir '" + made + "' && '" MAKE_EXAMPLE_TABLES_BINARY "' '" + made + "'").c_str()), 0);
  // Only the DBF file is compared byte by byte with the committed one. The two GeoPackages are
  // compared through the output they lead to.
  EXPECT_EQ(read_file(made + "/reaches.dbf"), read_file(REACHRATE_SOURCE_DIR "/examples/reaches.dbf"));
  // The copy lies beside the name reaches.shp, which does not itself exist in the folder. The run
  // given that name can succeed only by turning to reaches.dbf.
  write_file(folder.file("reaches.dbf"), read_file(made + "/reaches.dbf"));
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {REACHRATE_SOURCE_DIR "/examples/reaches.gpkg", "out.ftb"},
           {REACHRATE_SOURCE_DIR "/examples/reaches.dbf", "out.ftb"},
           {made + "/reaches.gpkg", "out.ftb"},
           {"-j", "3", made + "/reaches.gpkg", "out.ftb"},
           {"--from=gpkg", "--layer=reaches", made + "/reaches.gpkg", "out.ftb"},
           {"reaches.shp", "out.ftb"},  // a shapefile's name reads the .dbf beside it
           {"--from", "dbf", "-j", "2", "reaches.dbf", "out.ftb"}}) {
    const tool_result r = run_with(folder, arguments);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The input is the last argument but one whatever options stand before it, so it names the
    // failing run: with four arguments it is index 2.
    EXPECT_EQ(r.out, fixed.out) << arguments[arguments.size() - 2];
    EXPECT_EQ(read_file(folder.file("out.ftb")), read_file(folder.file("fixed.ftb")))
        << arguments[arguments.size() - 2];
  }
}

TEST(Tables, TheSameNumbersGiveTheSameBytesAsInCsv) {
  temp_folder folder;
  const std::vector<reach_texts> reaches = varied_reaches(700);
  write_file(folder.file("in.csv"), csv_of(reaches));
  make_gpkg(folder, "in.gpkg", {layer_of(reaches)});
  make_dbf(folder, "in.dbf", dbf_of(reaches));
  for (const char* output : {"out.ftb", "out.csv"}) {
    // The prefix keeps the yardstick apart from the files the table runs write: csv-out.ftb
    // against out.ftb. The ending stays the same, as it chooses the output format.
    const tool_result csv = run_with(folder, {"in.csv", std::string("csv-") + output});
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    const std::string expected = read_file(folder.file(std::string("csv-") + output));
    for (const char* input : {"in.gpkg", "in.dbf"})
      for (const char* jobs : {"1", "4"}) {
        const tool_result r = run_with(folder, {"-j", jobs, input, output});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, csv.out) << input << " -j " << jobs;
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole files of 700
        // reaches.
        EXPECT_TRUE(read_file(folder.file(output)) == expected) << input << " -j " << jobs << ' ' << output;
      }
  }
}

// A bad row names the row (the feature id, the record number) and column;
// the blocks before it stay, under -j too; the status is 3.
TEST(Tables, ABadRowNamesItsRowAndEndsWithStatusThree) {
  const std::vector<reach_texts> reaches = varied_reaches(3);
  struct bad_case {
    std::string file;
    std::function<void(const temp_folder&)> make;
    // How many good reaches come before the bad row, and so how many the output must still hold.
    // With 0 the output file is not looked at.
    int reaches_before;
    std::string message;
  };
  const auto gpkg_with = [&](std::size_t row, std::size_t field, cell value) {
    // The inner lambda must copy what it captures, since it is called long after gpkg_with has
    // returned and its parameters are gone.
    return [=](const temp_folder& folder) {
      tables::gpkg_layer layer = layer_of(reaches);
      // Keys that differ from the row numbers show which of the two a message carries: row index 1
      // must be reported as 17, not as 2.
      layer.fids = {4, 17, 30};
      layer.rows[row][field + 1] = value;
      make_gpkg(folder, "t.gpkg", {layer});
    };
  };
  // deleted may be shorter than the records or empty. With {false, true} the second record is
  // marked deleted and the third is left as it is.
  const auto dbf_with = [&](std::size_t record, std::size_t field, cell value, std::vector<bool> deleted = {}) {
    return [=](const temp_folder& folder) {
      tables::dbf_table table = dbf_of(reaches);
      table.records[record][field + 1] = value;
      table.deleted = deleted;
      make_dbf(folder, "t.dbf", table);
    };
  };
  // Each case gives the input, how to make it, the good reaches before the fault and the message.
  // gpkg_with(2, 2, "12 ft") changes field 2, ELUP, in the row with key 30, so two reaches come
  // before it. In the DBF case with a deleted record the fault is in record 3 yet only one reach
  // precedes it: record 2 is skipped in the output but still counted in the numbering.
  const bad_case cases[] = {
      {"t.gpkg", gpkg_with(1, 4, tables::null_cell()), 1, "t.gpkg:17: column W1: NULL"},
      {"t.gpkg", gpkg_with(2, 2, tables::text_cell("12 ft")), 2, "t.gpkg:30: column ELUP: '12 ft' is not a number"},
      {"t.gpkg", gpkg_with(0, 0, tables::real_cell(1000.5)), 0, "t.gpkg:4: column RCH: 1000.5 is not an integer"},
      {"t.gpkg", gpkg_with(1, 0, tables::integer_cell(100000)), 1,
       "t.gpkg:17: column RCH: 100000 is out of range 1 to 99999"},
      {"t.gpkg", gpkg_with(1, 9, tables::real_cell(1e300)), 1,
       "t.gpkg:17: column NFP: 1e+300 is too large for a 32-bit float"},
      {"t.gpkg",
       [&](const temp_folder& folder) {
         // Two things are wrong here, a missing W1 and a W2 in an unknown unit, and the message
         // expected is the one about the unit. Faults in columns are found before any row is read,
         // so it has no row number.
         tables::gpkg_layer layer = layer_of(reaches);
         layer.column_names[5] = "WIDTH";
         layer.column_names[6] = "W2_KM";
         make_gpkg(folder, "t.gpkg", {layer});
       },
       0, "t.gpkg: column W2_KM: unit 'KM' is not one of W2's: ft or m"},
      {"t.gpkg",
       [&](const temp_folder& folder) {
         // With W1 alone missing, the message lists every column the layer has, including fid and
         // geom, which layer_of does not name.
         tables::gpkg_layer layer = layer_of(reaches);
         layer.column_names[5] = "WIDTH";
         make_gpkg(folder, "t.gpkg", {layer});
       },
       0, "t.gpkg: layer 'reaches' lacks W1 (it has fid, geom, NAME, RCH, LENGTH, ELUP, ELDN, WIDTH, W2, BKFH, SFP, "
          "NCH, NFP)"},
      {"t.dbf", dbf_with(2, 4, tables::null_cell(), {false, true}), 1, "t.dbf:3: column W1: NULL"},
      {"t.dbf", dbf_with(1, 7, tables::text_cell("0,02")), 1, "t.dbf:2: column SFP: '0,02' is not a number"},
      {"t.dbf",
       [&](const temp_folder& folder) {
         tables::dbf_table table = dbf_of(reaches);
         // Index 5 is W1, as NAME is field 0. The field's type alone is enough for the refusal, so
         // no record number is given.
         table.fields[5] = {"W1", 'D', 8, 0};
         make_dbf(folder, "t.dbf", table);
       },
       0, "t.dbf: column W1: a field of type 'D', not of numbers or text"},
      {"t.dbf",
       [&](const temp_folder& folder) {
         tables::dbf_table table = dbf_of(reaches);
         // A type that is a control character must appear in the message as the four characters
         // \x1b, not as the raw byte.
         table.fields[5] = {"W1", '\x1b', 8, 0};
         make_dbf(folder, "t.dbf", table);
       },
       0, "t.dbf: column W1: a field of type '\\x1b', not of numbers or text"},
      // Cut short in the middle of the third record.
      {"t.dbf",
       [&](const temp_folder& folder) {
         make_dbf(folder, "t.dbf", dbf_of(reaches));
         const dbf_shape shape = dbf_shape_of(folder.file("t.dbf"));
         // The cut leaves two whole records and 30 bytes of the third: its deletion flag, the 20
         // characters of NAME and 9 of the 12 of RCH. The header still counts three, which is how
         // the tool can tell that the file is short.
         ASSERT_EQ(::truncate(folder.file("t.dbf").c_str(), shape.header + 2 * shape.record + 30), 0);
       },
       2, "t.dbf:3: the file ends before record 3 of the 3 its header counts"},
  };
  for (const bad_case& c : cases) {
    temp_folder folder;
    c.make(folder);
    if (c.reaches_before > 0) {
      // The expected output is made from the same first reaches through CSV, so the file left
      // after a failure must equal that of a run which held only the good rows.
      const std::vector<reach_texts> before(reaches.begin(), reaches.begin() + c.reaches_before);
      write_file(folder.file("before.csv"), csv_of(before));
      ASSERT_EQ(run_with(folder, {"before.csv", "before.ftb"}).exit_code, 0);
    }
    for (const char* jobs : {"1", "2"}) {
      const tool_result r = run_with(folder, {"-q", "-j", jobs, c.file, "out.ftb"});
      EXPECT_EQ(r.exit_code, 3) << c.message;
      EXPECT_EQ(r.err, "reachrate: " + c.message + "\n");
      if (c.reaches_before > 0) {
        EXPECT_EQ(read_file(folder.file("out.ftb")), read_file(folder.file("before.ftb")));
      }
    }
  }
}

// Under -j the rows of a table are read by the threads, each a range of
// keys or records: a table of many rows, its keys far apart, its fields in
// every form a field may take (blanks, signs, a NUL, '*', empty, another
// field type), deleted records among them, gives the bytes, the message and
// the status of one reader, with a bad row deep inside it or none.
TEST(Tables, RowsReadInRangesAsOneByOne) {
  const std::vector<reach_texts> reaches = varied_reaches(700);
  // The form with a NUL is built with its length, 4, because a std::string made from the bare
  // literal would end at the NUL and hold just "1".
  const std::string forms[] = {" 12.5", "12.5  ", "+12.5", "1.25E1", std::string("1\0 2", 4), "00012.50", "12.5"};
  // None, then a bad value in each of the forms that end a run: a number
  // field of asterisks or of blanks, a text field of blanks or a NUL first.
  const std::pair<std::size_t, std::string> bad_values[] = {
      {0, ""}, {4, "****"}, {4, "   "}, {5, "  "}, {5, std::string("\0x", 2)}};
  // bad_field is an index into the table's fields with NAME counted: 4 is ELDN, a number field,
  // and 5 is W1, made a text field below. 0 would be NAME and so can stand for no bad value.
  for (const auto& [bad_field, bad_text] : bad_values) {
    // Row 555 must not be one of the deleted ones, or its bad value would go unread. They are the
    // rows with r % 37 == 5, and 555 % 37 is 0.
    const int bad_at = bad_field == 0 ? -1 : 555;
    temp_folder folder;
    tables::gpkg_layer layer = layer_of(reaches);
    // The keys 0, 4, 10, 18 and so on up to 490698 rise with growing gaps. Ranges of equal key
    // span therefore hold unequal numbers of rows: the lower half of the span has 494 of the 700.
    for (std::size_t r = 0; r < reaches.size(); ++r) layer.fids[r] = static_cast<std::int64_t>(r * r + 3 * r);
    tables::dbf_table table = dbf_of(reaches);
    table.fields[5] = {"W1", 'C', 10, 0};
    table.fields[7] = {"BKFH", 'F', 12, 3};
    table.deleted.assign(reaches.size(), false);
    for (std::size_t r = 0; r < reaches.size(); ++r) {
      table.records[r][5] = tables::text_cell(forms[r % std::size(forms)]);
      // This marks rows 5, 42, 79 and so on, 19 in all, so deleted records are spread over the
      // whole table and not gathered in one range.
      table.deleted[r] = r % 37 == 5;
    }
    if (bad_at >= 0) {
      // The GeoPackage gets the same bad ELDN whichever form the DBF table is given; only the DBF
      // table goes through the different forms.
      layer.rows[static_cast<std::size_t>(bad_at)][4] = tables::text_cell("****");
      table.records[static_cast<std::size_t>(bad_at)][bad_field] = tables::text_cell(bad_text);
    }
    make_gpkg(folder, "t.gpkg", {layer});
    make_dbf(folder, "t.dbf", table);
    for (const char* input : {"t.gpkg", "t.dbf"}) {
      const tool_result one = run_with(folder, {"-q", input, "one.ftb"});
      // The status of the single run is checked on its own first. Otherwise runs that all failed
      // in the same wrong way would pass the comparisons below.
      EXPECT_EQ(one.exit_code, bad_at < 0 ? 0 : 3) << input << ' ' << one.err;
      for (const char* jobs : {"2", "4"}) {
        const tool_result many = run_with(folder, {"-q", "-j", jobs, input, "many.ftb"});
        EXPECT_EQ(many.exit_code, one.exit_code) << input << " -j " << jobs;
        EXPECT_EQ(many.err, one.err) << input << " -j " << jobs;
        EXPECT_TRUE(read_file(folder.file("many.ftb")) == read_file(folder.file("one.ftb"))) << input << " -j " << jobs;
      }
    }
  }
}

TEST(Tables, LayersFilesAndOptions) {
  temp_folder folder;
  const std::vector<reach_texts> reaches = varied_reaches(4);
  const std::vector<reach_texts> first(reaches.begin(), reaches.begin() + 1);
  tables::gpkg_layer other = layer_of(first, "more reaches");
  // A layer without features is still a layer to choose from: it is listed among the several
  // layers in the message below and can be read by name.
  other.features = false;
  // The name holds a double quote and an SQL statement, so it works only if the tool treats all of
  // it as a name. The failing cases further down run after this layer was read and still expect
  // reaches to be listed.
  tables::gpkg_layer odd = layer_of({reaches[1]}, "odd \"name\"; DROP TABLE reaches; --");
  // Rows in primary-key order, whatever their order of writing.
  tables::gpkg_layer shuffled = layer_of(reaches);
  // Sorted by key the rows are 10, 20, 30, 40, which are reaches[1], [3], [2] and [0]: the order
  // in which in.csv is written below.
  shuffled.fids = {40, 10, 30, 20};
  // A TEXT key, which the table's own order of storing does not follow.
  tables::gpkg_layer text_keys = layer_of(reaches);
  // The keys a, b, c, d put the rows in the same order as the numeric keys above, so one expected
  // output serves both files.
  text_keys.text_fids = {"d", "a", "c", "b"};
  make_gpkg(folder, "t.gpkg", {shuffled, other, odd});
  make_gpkg(folder, "keys.gpkg", {text_keys});
  make_gpkg(folder, "empty.gpkg", {});
  write_file(folder.file("text.gpkg"), "RCH,LENGTH\n");
  write_file(folder.file("text.dbf"), "RCH,LENGTH\n");
  write_file(folder.file("in.csv"), csv_of({reaches[1], reaches[3], reaches[2], reaches[0]}));
  const tool_result expected = run_with(folder, {"in.csv", "expected.ftb"});
  // The bytes are kept so that the file can be compared after the runs: reading must not change
  // the GeoPackage.
  const std::string before = read_file(folder.file("t.gpkg"));

  tool_result r;
  for (const char* input : {"t.gpkg", "keys.gpkg"}) {
    r = run_with(folder, {"--layer=reaches", input, "out.ftb"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, expected.out) << input;
    EXPECT_EQ(read_file(folder.file("out.ftb")), read_file(folder.file("expected.ftb"))) << input;
  }
  EXPECT_EQ(read_file(folder.file("t.gpkg")), before) << "the GeoPackage is only read";
  r = run_with(folder, {"--layer=odd \"name\"; DROP TABLE reaches; --", "-q", "t.gpkg", "-"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The odd layer holds only reaches[1], whose RCH is 2. The output name "-" sends the blocks to
  // standard output, and their first line is 17 characters with its newline.
  EXPECT_EQ(r.out.substr(0, 17), "  FTABLE       2\n");
  // A layer's name is found without regard to case: the table is called "more reaches".
  EXPECT_EQ(run_with(folder, {"--layer=MORE REACHES", "t.gpkg", "out.ftb"}).exit_code, 0);

  // The hint follows only the messages about how the options were used. Messages about a file or
  // its layers end without it.
  const std::string try_help = "Try 'reachrate --help' for more information.\n";
  struct failing_case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // All of these must end with status 2 and write nothing to standard output. The layers are
  // listed in order of name, not in the order they were written, and none.shp is reported as
  // none.dbf because that is the file the tool tries to open.
  const failing_case cases[] = {
      {{"t.gpkg", "out.ftb"},
       "reachrate: 't.gpkg' has several layers: more reaches, odd \"name\"; DROP TABLE reaches; --, reaches; "
       "--layer=NAME chooses one\n"},
      {{"--layer=rivers", "t.gpkg", "out.ftb"},
       "reachrate: no layer 'rivers' in 't.gpkg': it has more reaches, odd \"name\"; DROP TABLE reaches; --, reaches\n"},
      {{"--layer=reaches\"", "t.gpkg", "out.ftb"},
       "reachrate: no layer 'reaches\"' in 't.gpkg': it has more reaches, odd \"name\"; DROP TABLE reaches; --, "
       "reaches\n"},
      {{"empty.gpkg", "out.ftb"}, "reachrate: 'empty.gpkg' has no feature or attribute table\n"},
      {{"text.gpkg", "out.ftb"}, "reachrate: 'text.gpkg' is not a GeoPackage: file is not a database\n"},
      {{"text.dbf", "out.ftb"}, "reachrate: 'text.dbf' is not a dBase table\n"},
      {{"none.shp", "out.ftb"}, "reachrate: cannot open input file 'none.dbf': No such file or directory\n"},
      {{"--from=gpkg", "-", "out.ftb"},
       "reachrate: standard input cannot be read as a GeoPackage: give the file's name\n" + try_help},
      {{"--from=dbf", "-", "out.ftb"},
       "reachrate: standard input cannot be read as a DBF table: give the file's name\n" + try_help},
      {{"--from=dbf", "in.csv", "out.ftb"},
       "reachrate: a DBF table is read by its name ending in .dbf (or .shp): 'in.csv'\n" + try_help},
      {{"--layer=reaches", "in.csv", "out.ftb"},
       "reachrate: --layer chooses a table of a GeoPackage: give a .gpkg input or --from=gpkg\n" + try_help},
      {{"--csv-separator=;", "t.gpkg", "out.ftb"},
       "reachrate: --csv-separator is for CSV: give a .csv input or output, or --from=csv or --to=csv\n" + try_help},
      {{"--columns=RCH=ID", "in.dat", "out.ftb"},
       "reachrate: --columns names the columns of a table input (csv, gpkg or dbf), not of fixed records\n" + try_help},
      {{"--columns=RCH", "in.csv", "out.ftb"}, "reachrate: --columns: 'RCH' is no FIELD=COLUMN pair\n" + try_help},
      {{"--csv-separator=|", "in.csv", "out.ftb"},
       "reachrate: invalid separator '|' for '--csv-separator': ',', ';' or tab\n" + try_help},
  };
  // A table without rows writes nothing, and says so.
  make_gpkg(folder, "rowless.gpkg", {layer_of({})});
  // The file itself is sound, so this ends with status 3, as a bad row does, and not with the 2 of
  // the cases below.
  r = run_with(folder, {"rowless.gpkg", "out.ftb"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("rowless.gpkg:1: no reach was written: the table holds no row"), std::string::npos) << r.err;
  // In the dialogue too: a DBF table is read by its .dbf name alone, as shapelib would read another.
  write_file(folder.file("table.txt"), read_file(REACHRATE_SOURCE_DIR "/examples/reaches.dbf"));
  // With no file names among the arguments the tool asks for them, and the third argument here is
  // what it reads as the answers. The message is the same as on the command line but without the
  // hint about --help.
  r = run_with(folder, {"--from=dbf"}, "table.txt\nout.ftb\n");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "reachrate: a DBF table is read by its name ending in .dbf (or .shp): 'table.txt'\n");
  write_file(folder.file("in.dat"), worked_line);
  for (const failing_case& c : cases) {
    r = run_with(folder, c.arguments);
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
}

// --columns names a table's columns for the fields, with their units;
// --check findings carry the feature id and the record number.
TEST(Tables, ColumnsMapAndCheckFindings) {
  temp_folder folder;
  write_file(folder.file("reaches.dat"), example_dat);
  const tool_result fixed = run_with(folder, {"-q", "reaches.dat", "fixed.ftb"});
  ASSERT_EQ(fixed.exit_code, 0);
  tables::dbf_table table;
  // These columns differ from the fields in name and in unit. LENGTHKM has seven decimals because
  // the lengths need them: 1.3679424 would be rounded with fewer.
  table.fields = {{"COMID", 'N', 9, 0}, {"LENGTHKM", 'N', 12, 7}, {"ELUP", 'N', 8, 1}, {"ELDN", 'N', 8, 1},
                  {"BOTWID", 'N', 8, 1}, {"TOPWID_M", 'N', 10, 4}, {"BKFH", 'N', 6, 2}, {"SFP", 'N', 7, 4},
                  {"NCH", 'N', 5, 2},   {"NFP", 'N', 5, 2}};
  // The same five reaches as in the fixed records, with LENGTH in kilometres and W2 in metres:
  // 1.3679424 km is 0.85 mile and 2.7432 m is 9 ft. The output must come out equal to the byte
  // after the conversion.
  const std::vector<reach_texts> example = {
      {"101", "1.3679424", "1520.0", "1494.5", "4.5", "2.7432", "1.20", "0.1500", "1.00", "1.00"},
      {"102", "5.4717696", "1494.5", "1471.0", "12.0", "7.9248", "2.80", "0.0800", "1.00", "1.00"},
      {"205", "10.0584", "612.4", "603.1", "85.0", "42.672", "7.50", "0.0100", "1.00", "1.00"},
      {"310", "20.5996032", "95.2", "93.6", "420.0", "185.928", "14.00", "0.0015", "1.00", "1.00"},
      {"415", "3.3796224", "350.0", "346.2", "30.0", "16.764", "4.00", "0.0400", "1.35", "2.20"}};
  for (const reach_texts& r : example) {
    std::vector<cell> record;
    for (const std::string& text : r) record.push_back(tables::real_cell(std::strtod(text.c_str(), nullptr)));
    table.records.push_back(record);
  }
  make_dbf(folder, "streams.dbf", table);
  // Each pair is FIELD=COLUMN, and a unit may follow the field's name, as in W2_M. The column is
  // found without regard to case, so lengthkm finds LENGTHKM. Fields left out of the list, such as
  // ELUP, are looked up by their own names.
  const std::string map = "--columns=RCH=COMID,LENGTH_KM=lengthkm,W1=BOTWID,W2_M=TOPWID_M";
  tool_result r = run_with(folder, {"-q", map, "streams.dbf", "out.ftb"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(folder.file("out.ftb")), read_file(folder.file("fixed.ftb")));
  // With only RCH mapped, the tool does not take LENGTHKM or TOPWID_M for the missing fields. It
  // names all three that are lacking in one message.
  r = run_with(folder, {"-q", "--columns=RCH=COMID", "streams.dbf", "out.ftb"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "reachrate: streams.dbf: the table lacks LENGTH, W1 and W2 (it has COMID, LENGTHKM, ELUP, ELDN, "
                   "BOTWID, TOPWID_M, BKFH, SFP, NCH, NFP)\n");

  // A reach whose bed rises (ELDN above ELUP) is a finding, numbered by its row.
  std::vector<reach_texts> reaches = varied_reaches(2);
  reaches[1][3] = "9000";
  tables::gpkg_layer layer = layer_of(reaches);
  layer.fids = {7, 12};
  make_gpkg(folder, "check.gpkg", {layer});
  make_dbf(folder, "check.dbf", dbf_of(reaches));
  write_file(folder.file("check.csv"), csv_of(reaches));
  const tool_result csv = run_with(folder, {"--check", "check.csv"});
  ASSERT_NE(csv.err.find("check.csv:3: reach 2: "), std::string::npos) << csv.err;
  for (const auto& [file, first, second] : {std::tuple<std::string, std::string, std::string>{"check.gpkg", "7", "12"},
                                            {"check.dbf", "1", "2"}}) {
    r = run_with(folder, {"--check", file});
    std::string expected = csv.err;
    // The expected text is the CSV run's with the places exchanged: "check.csv:3:", 12 characters,
    // becomes "check.gpkg:12:" or "check.dbf:2:". Both reaches must have a finding in the CSV run,
    // as replace throws when find returns npos.
    expected.replace(expected.find("check.csv:2:"), 12, file + ":" + first + ":");
    expected.replace(expected.find("check.csv:3:"), 12, file + ":" + second + ":");
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.exit_code, csv.exit_code);
  }
}

// The records the header counts are read; records beyond them and deletion
// flags neither blank nor '*' are warnings of the open, at every -j.
TEST(Tables, ADbfTableReadsTheRecordsItsHeaderCountsAndWarnsOfTheRest) {
  temp_folder folder;
  const std::vector<reach_texts> reaches = varied_reaches(4);
  write_file(folder.file("three.csv"), csv_of({reaches[0], reaches[1], reaches[2]}));
  write_file(folder.file("four.csv"), csv_of(reaches));
  ASSERT_EQ(run_with(folder, {"-q", "three.csv", "three.ftb"}).exit_code, 0);
  ASSERT_EQ(run_with(folder, {"-q", "four.csv", "four.ftb"}).exit_code, 0);
  make_dbf(folder, "t.dbf", dbf_of(reaches));
  const std::string table = read_file(folder.file("t.dbf"));
  const dbf_shape shape = dbf_shape_of(folder.file("t.dbf"));
  std::string counted_three = table;
  // Byte 4 is the low byte of the header's record count. Setting it to 3 leaves the fourth record
  // in the file but outside the count.
  counted_three[4] = '\x03';
  std::string odd_flags = table;
  // The deletion flag is the first byte of a record, so header + record is the flag of record 2
  // and header + 3 * record that of record 4. The warning counts both but quotes only the first.
  odd_flags[static_cast<std::size_t>(shape.header + shape.record)] = 'x';
  odd_flags[static_cast<std::size_t>(shape.header + 3 * shape.record)] = '\x01';
  const struct {
    std::string text;
    std::string warning;
    const char* expected;
  } cases[] = {
      {counted_three, "the file holds 1 record beyond the 3 its header counts; they are not read", "three.ftb"},
      {odd_flags, "2 records have a deletion flag neither blank nor '*' (record 2 holds 'x'); read as not deleted",
       "four.ftb"},
  };
  for (const auto& c : cases) {
    write_file(folder.file("t.dbf"), c.text);
    for (const char* jobs : {"1", "3"}) {
      const tool_result r = run_with(folder, {"-q", "-j", jobs, "t.dbf", "out.ftb"});
      EXPECT_EQ(r.exit_code, 0) << r.err;
      // The warning must appear exactly once, however many threads read the table, and -q does not
      // silence it.
      EXPECT_EQ(r.err, "reachrate: t.dbf: warning: " + c.warning + "\n");
      EXPECT_EQ(read_file(folder.file("out.ftb")), read_file(folder.file(c.expected))) << c.warning;
    }
  }
}

// Another program's write that holds the file is named as such, after a
// short wait; a file in WAL mode is read in a folder its reader cannot
// write (as root, the tool runs as another user for that).
TEST(Tables, AGeoPackageHeldByAnotherWriterOrInAFolderNoOneWrites) {
  temp_folder folder;
  const std::vector<reach_texts> reaches = varied_reaches(3);
  write_file(folder.file("in.csv"), csv_of(reaches));
  ASSERT_EQ(run_with(folder, {"-q", "in.csv", "expected.ftb"}).exit_code, 0);
  const std::string expected = read_file(folder.file("expected.ftb"));
  make_gpkg(folder, "t.gpkg", {layer_of(reaches)});
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(folder.file("t.gpkg").c_str(), &writer), SQLITE_OK);
  // The file is not in WAL mode here, so an exclusive transaction keeps readers out as well as
  // writers.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  tool_result r = run_with(folder, {"-q", "t.gpkg", "out.ftb"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "reachrate: 't.gpkg' is locked by another program: try again once it is done\n");
  EXPECT_EQ(read_file(folder.file("out.ftb")), "");
  // Released while the tool waits, or before it looks: read as any other.
  tool_launch launch;
  launch.folder = folder.path;
  launch.arguments = {"-q", "t.gpkg", "out.ftb"};
  // start_tool returns while the tool is still running, so the COMMIT may come before or after its
  // first try for the file. Both orders must lead to the same result.
  tool_process p = start_tool(launch);
  ASSERT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  r = finish_tool(p);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(folder.file("out.ftb")), expected);
  sqlite3_close(writer);

  // Root may write to a folder whatever its mode, so the rest would prove nothing without another
  // user to run as. The skip stands here so that the lock checks above have already been made.
  if (::geteuid() == 0 && binary_for_nobody().empty())
    GTEST_SKIP() << "uid 65534 can reach neither the tool nor a copy in TMPDIR";
  ASSERT_EQ(::mkdir(folder.file("shut").c_str(), 0755), 0);
  make_gpkg(folder, "shut/wal.gpkg", {layer_of(reaches)});
  ASSERT_EQ(sqlite3_open(folder.file("shut/wal.gpkg").c_str(), &writer), SQLITE_OK);
  // WAL mode is recorded in the database file itself, so it outlasts this connection and the tool
  // meets it on opening.
  ASSERT_EQ(sqlite3_exec(writer, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(writer);
  ASSERT_FALSE(file_exists(folder.file("shut/wal.gpkg-wal"))) << "the last connection takes its log away";
  ::chmod(folder.file("shut/wal.gpkg").c_str(), 0644);
  // The mode lets the folder be read and entered but takes away writing, so the reader cannot
  // create the log and shared-memory files that SQLite puts beside a WAL database. It must come
  // after the file is made and closed, as those steps write there. The test's last line gives the
  // permission back, which removing the folder's contents needs.
  ASSERT_EQ(::chmod(folder.file("shut").c_str(), 0555), 0);
  // The output goes to the outer folder, since nothing can be created in shut.
  launch.arguments = {"-q", "shut/wal.gpkg", "wal.ftb"};
  launch.as_nobody = ::geteuid() == 0;
  r = run_tool(launch);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(folder.file("wal.ftb")), expected);
  ::chmod(folder.file("shut").c_str(), 0755);
}

}  // namespace
}  // namespace reachrate::testing
