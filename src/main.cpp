// reachrate: rating tables of river reaches, written as FTABLE blocks.
// Process start: the floating-point default, the signal handlers, then the
// run driver (the dialogue, or batch mode with two file names).
#include <getopt.h>
#include <strings.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbf/dbf_input.h"
#include "driver/run_driver.h"
#include "driver/run_end.h"

namespace {

// Status 2 of the help text's exit list. It serves each refused option through usage_error, and
// also the start of main, where the standard descriptors could not be had.
constexpr int usage_status = 2;
// Long options without a short form.
constexpr int from_option = 256;
// getopt_long returns one int for short and long options alike. Values from 256 up lie beyond
// every unsigned character, so they cannot meet 'q', 'j', 'h', 'V' or the '?' of an error. Each
// must differ from the others, since the switch in main uses them as case labels.
constexpr int to_option = 257;
constexpr int plot_option = 258;
constexpr int reach_option = 259;
constexpr int check_option = 260;
constexpr int csv_separator_option = 261;
constexpr int columns_option = 262;
constexpr int layer_option = 263;
constexpr int update_option = 264;
constexpr int observed_option = 265;
constexpr int fit_option = 266;
constexpr int fit_report_option = 267;
constexpr int fitted_option = 268;
constexpr int observed_columns_option = 269;
constexpr int reach_map_option = 270;
constexpr int rows_option = 271;
constexpr int max_depth_option = 272;
constexpr int outlets_option = 273;

// Returns false if the text could not be written.
bool print_help() {
  // The whole text is one literal joined from its pieces and goes out in a single fputs, which is
  // negative on failure. Standard output is buffered, so a good result here does not yet mean that
  // the text arrived: the caller flushes and tests that too. Limits quoted in the text, such as 2
  // to 250 rows, are set apart from it in the option cases of main and have to be changed in both
  // places.
  return std::fputs(
      "Usage: reachrate [OPTION]...\n"
      "  or:  reachrate [OPTION]... INPUT OUTPUT\n"
      "  or:  reachrate --check [OPTION]... INPUT [OUTPUT]\n"
      "  or:  reachrate --update=MODEL_FILE [OPTION]... INPUT\n"
      "  or:  reachrate --outlets=FILE [OPTION]... SURVEY OUTPUT\n"
      "Compute a 19-row rating table (depth, surface area, volume, discharge and\n"
      "flow-through time) for every river reach in INPUT and write each as an\n"
      "FTABLE block to OUTPUT. With no file names, ask for them on the console.\n"
      "\n"
      "  -q, --quiet        no console heading and no echo lines; at a terminal, a\n"
      "                     progress line on standard error during a long run\n"
      "  -j, --jobs=N       use N threads in all (default 1); 0: as many as help,\n"
      "                     one for each core the run may use\n"
      "      --from=FORMAT  read INPUT as fixed (reach records, the default), csv,\n"
      "                     gpkg (a GeoPackage table), dbf (a DBF table), ras (a\n"
      "                     HEC-RAS geometry text of cross-sections) or survey (a\n"
      "                     CSV of one surveyed cross-section a reach)\n"
      "      --reach-map=FILE  the reaches of a HEC-RAS geometry: a CSV of RCH,RIVER,\n"
      "                     REACH,RS_FROM,RS_TO (optional LENGTH, SLOPE, NCH, NFP);\n"
      "                     default: each HEC-RAS reach one reach, numbered 1, 2, ...\n"
      "      --max-depth=FT the depth of the last row of a table of cross-sections\n"
      "                     (default: where the water first reaches a section's end)\n"
      "      --layer=NAME   the table of a GeoPackage to read (default: its only one)\n"
      "      --csv-separator=SEP  the separator of CSV input and output: ',', ';'\n"
      "                     (output with decimal commas) or tab (default: for\n"
      "                     input the one its header holds most of, for output ',')\n"
      "      --columns=MAP  the input's own columns for fields, with their units,\n"
      "                     such as RCH=COMID,LENGTH_KM=LENGTHKM,W1_M=BOTWID; a\n"
      "                     column keeps the unit its own name gives (STAGE_M)\n"
      "      --to=FORMAT    write OUTPUT as ftable (FTABLE blocks, the default), csv,\n"
      "                     or model: the blocks in an FTABLES section as model\n"
      "                     input files hold them (table number in columns 13-15);\n"
      "                     a table such a file cannot hold is left out, with an\n"
      "                     error line as --check gives; or properties: the\n"
      "                     hydraulic property table of each cross-section, as CSV\n"
      "                     (FORMAT in any case)\n"
      "      --update=MODEL_FILE  put the tables into the FTABLES section of the\n"
      "                     model input file MODEL_FILE (no OUTPUT): tables of the\n"
      "                     run's reach numbers replaced, new ones added, every\n"
      "                     other byte kept; the old file kept as MODEL_FILE~;\n"
      "                     after any error the file is left as it was; with\n"
      "                     --check, a dry run telling what becomes of each table\n"
      "      --plot=FILE    also draw the rating curves as an SVG figure in FILE,\n"
      "                     a name ending in .svg\n"
      "      --reach=LIST   the reaches of the figure: numbers and ranges such as\n"
      "                     101,205-310 (default: the first 8 of the input); those\n"
      "                     not in the input are named at the end\n"
      "      --check        report the faults of each reach on standard error, as\n"
      "                     FILE:LINE: reach RCH: error|warning: MESSAGE, then a\n"
      "                     summary; with INPUT alone, only check (write nothing\n"
      "                     else); -j and --plot may go with it\n"
      "      --observed=FILE\n"
      "                     compare each reach with its observed points in FILE,\n"
      "                     a CSV of RCH, DEPTH (ft) or DEPTH_M, DISCH (cfs) or\n"
      "                     DISCH_CMS: a note on standard error for each reach;\n"
      "                     read as a CSV input, with --csv-separator and --columns\n"
      "      --observed-columns=MAP  the columns of the observed points, in place\n"
      "                     of --columns for them, such as RCH=SITE,DEPTH_M=STAGE\n"
      "      --fit          with --observed, fit NCH to the points at or below\n"
      "                     bankfull and NFP to those above, to 4 decimals\n"
      "      --fit-report=FILE\n"
      "                     with --observed, one CSV row for each reach with\n"
      "                     points: its misfit before and after, its multipliers\n"
      "      --fitted=FILE  with --fit, write the input again with the fitted NCH\n"
      "                     and NFP, which reproduces this run's tables\n"
      "      --outlets=FILE rate reservoirs: INPUT is their storage survey (RCH,\n"
      "                     ELEVATION, AREA, optionally CAPACITY) and FILE, a table\n"
      "                     of the same formats, their outlet works (RCH, EXIT 1-5,\n"
      "                     TYPE weir, orifice, riser or pump, and its fields): a\n"
      "                     discharge column for each exit\n"
      "      --rows=N       with --outlets, N rows a table (2 to 250, within 1000\n"
      "                     values; default: the most within 500 values); of a\n"
      "                     table of cross-sections, 2 to 250 (default 25: half\n"
      "                     up to bankfull, half above it)\n"
      "  -h, --help         show this help and exit\n"
      "  -V, --version      show the version and exit\n"
      "  --                 end of the options\n"
      "\n"
      "An INPUT of - reads standard input, an OUTPUT of - writes standard output\n"
      "(with no console lines); a file named - is given as ./-. A name ending in\n"
      ".csv (any case) is read or written as CSV unless --from or --to says otherwise;\n"
      "an INPUT ending in .gpkg is a GeoPackage, in .dbf a DBF table, in .shp the\n"
      "DBF table beside it, in .g01 to .g99 a HEC-RAS geometry text.\n"
      "\n"
      "Input record, one reach per line, columns (I5,9F8.0); blank lines are\n"
      "skipped and a last line without a line end is read:\n"
      "  1-5 RCH, 6-13 LENGTH mi, 14-21 ELUP ft, 22-29 ELDN ft, 30-37 W1 ft,\n"
      "  38-45 W2 ft, 46-53 BKFH ft, 54-61 SFP, 62-69 NCH, 70-77 NFP, such as\n"
      "  101    0.85  1520.0  1494.5     4.5     9.0    1.20  0.1500    1.00    1.00\n"
      "Table input (CSV, GeoPackage, DBF): columns RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,\n"
      "  SFP,NCH,NFP in any order and case (other columns ignored), one reach a row:\n"
      "  e.g.  RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\n"
      "        101,0.85,1520.0,1494.5,4.5,9.0,1.20,0.15,1.00,1.00\n"
      "  A unit in a name, as LENGTH_KM, LENGTH (km) or LENGTH [km]: LENGTH mi (the\n"
      "  default), km, m or ft; ELUP, ELDN, W1, W2, BKFH ft (the default) or m; each\n"
      "  value converted once, exactly. A CSV may be separated by ',', ';' or tabs;\n"
      "  under ';' or tabs a decimal comma reads as a point (3,40 is 3.4).\n"
      "Survey input (--from=survey): columns RCH, STATION (ft, or _M), ELEVATION\n"
      "  (ft, or _M), N (from the point to the next; empty: the one before), BANK (L\n"
      "  or R at the bank points), LENGTH (mi) and SLOPE on a reach's first row,\n"
      "  optional NCH and NFP; one row a point, left to right, a reach's rows together.\n"
      "CSV output: RCH,ROW,DEPTH_FT,AREA_AC,VOLUME_ACFT,DISCH_CFS,FLOTHRU_MIN\n"
      "  and rows 0-18 of every reach, each value exactly the table's float:\n"
      "  e.g.  101,1,0.1,0.5022727,0.048295457,0.21932295,159.867\n"
      "\n"
      "Exit status:\n"
      "  0    done (a warning at the end tells of tables a model cannot use)\n"
      "  1    interrupted or terminated\n"
      "  2    bad usage, or a file that does not open or cannot be written\n"
      "       (batch mode), or observed points that cannot be read, or a figure,\n"
      "       fit report, fitted file or MODEL_FILE that cannot be written (or\n"
      "       MODEL_FILE changed by another program during the run), or two\n"
      "       of these and OUTPUT naming one file, or standard error or the console\n"
      "       redirected into one of them, or a GeoPackage that another program\n"
      "       holds for a write\n"
      "  3    bad input (batch mode): a bad row or header of a table input, of\n"
      "       the observed points or of a reservoir's survey or outlet works, a\n"
      "       malformed record, or no reach written; or a bad FTABLES section in\n"
      "       MODEL_FILE; one line on standard error says why\n"
      "  4    --check found errors, or the model layout left reaches out\n"
      "  141  the reader of OUTPUT closed its pipe (batch mode), as in yes | head\n"
      "A fatal diagnostic (a failed read or write; in the dialogue also a malformed\n"
      "record), or out of memory, ends through abort.\n"
      "Full documentation: man reachrate\n",
      stdout) >= 0;
}

// 0 to max_jobs, digits only.
bool parse_job_count(const char* text, int& jobs) {
  // The limit also keeps the arithmetic within int: value is at most 1024 before each step, so the
  // next one is at most 1024 * 10 + 9 = 10249. The --rows option shares this parser and narrows
  // the range itself.
  constexpr int max_jobs = 1024;
  int value = 0;
  // Without this test an empty text, as from --jobs=, would skip the loop and pass as 0, which is
  // a valid count with a meaning of its own.
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    // Signs, blanks and decimal points are refused here too, so "-1", "+4" and "2.0" all fail.
    if (*text < '0' || *text > '9') return false;
    // "12" gives 1, then 1 * 10 + 2 = 12. "1025" passes 1, 10 and 102 and is refused when it
    // reaches 1025; leading zeros do no harm, "007" being 7.
    value = value * 10 + (*text - '0');
    if (value > max_jobs) return false;
  }
  // Written only once the whole text has passed, so a refused text leaves the caller's value as it
  // was.
  jobs = value;
  return true;
}

// Ends in ".svg", in any case.
bool names_svg_file(const std::string& name) {
  // The length of ".svg".
  constexpr std::size_t suffix = 4;
  // The size test comes first because the subtraction is unsigned and would wrap for a shorter
  // name. Being strict, it also refuses a bare ".svg". For "a.svg" the comparison starts at offset
  // 5 - 4 = 1.
  return name.size() > suffix && strcasecmp(name.c_str() + name.size() - suffix, ".svg") == 0;
}

// The long option within two edits (a letter left out, added, changed or
// two swapped) of an unknown one, such as --check for --chek; empty for none
// or for a name that begins one, which getopt_long has called ambiguous.
std::string nearest_long_option(std::string_view given, const option* options) {
  // Drops an attached value, so that "chek=1" is compared as "chek"; without a '=' find gives npos
  // and the whole text stays.
  given = given.substr(0, given.find('='));
  std::string nearest;
  // One more than the two edits allowed: the strict comparison below then takes distances 0 to 2
  // only.
  std::size_t least = 3;
  // The table has no count; its closing entry with a null name ends the walk.
  for (const option* o = options; o->name != nullptr; ++o) {
    const std::string_view name = o->name;
    // This leaves the whole function, dropping a near name found earlier in the table. An empty
    // given begins every name and so ends here as well.
    if (name.starts_with(given)) return {};
    // Edits between given and name, swaps of neighbours counted once.
    std::vector<std::vector<std::size_t>> d(given.size() + 1, std::vector<std::size_t>(name.size() + 1));
    // d[i][j] is the least number of edits that turn the first i letters of given into the first j
    // of name. Against an empty prefix that is one edit a letter, which fills the first column
    // here and the first row below; the main loop builds on both.
    for (std::size_t i = 0; i <= given.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= name.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= given.size(); ++i)
      for (std::size_t j = 1; j <= name.size(); ++j) {
        // The least of three ways: leave out a letter of given, add one of name, or pair the two
        // last letters, which costs nothing if they are equal. "chek" against "check" comes to 1,
        // for the added c.
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (given[i - 1] == name[j - 1] ? 0 : 1)});
        // Two neighbouring letters in reverse order cost one edit on top of the prefixes before
        // them. For "plto" against "plot", d[4][4] becomes d[2][2] + 1 = 1, where the three ways
        // above give 2. The tests on i and j keep the indexes i - 2 and j - 2 from going below 0.
        if (i > 1 && j > 1 && given[i - 1] == name[j - 2] && given[i - 2] == name[j - 1])
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    // Strictly less, so of two names equally near the one earlier in the option table is kept.
    if (d[given.size()][name.size()] < least) {
      least = d[given.size()][name.size()];
      nearest = name;
    }
  }
  return nearest;
}

// An empty problem: the message is out already.
int usage_error(const std::string& problem) {
  // The status tells of the error even where standard error is closed.
  if (!problem.empty()) (void)std::fprintf(stderr, "reachrate: %s\n", problem.c_str());
  (void)std::fputs("Try 'reachrate --help' for more information.\n", stderr);
  // Returned rather than passed to exit, so that main can end with "return usage_error(...)" at
  // each test.
  return usage_status;
}

// The options of table inputs against the input's format; in batch mode a
// .shp name reads the .dbf beside it.
std::string check_table_options(reachrate::run_options& options) {
  using reachrate::input_format;
  // Only batch mode has an input name at this point; the dialogue asks for its names later, so the
  // tests on the name are skipped for it.
  const bool from_standard_input = options.batch && options.input_name == reachrate::standard_stream_name;
  if (options.from == input_format::gpkg && from_standard_input)
    return "standard input cannot be read as a GeoPackage: give the file's name";
  if (options.from == input_format::dbf && from_standard_input)
    return "standard input cannot be read as a DBF table: give the file's name";
  // The ending is tested before the name is rewritten, so --from=dbf with some other ending is
  // refused instead of being turned into a guessed name. The rewrite is the one change this
  // function makes to the options, and the reason it takes them by non-const reference.
  if (options.from == input_format::dbf && options.batch) {
    if (!reachrate::names_dbf_table(options.input_name))
      return "a DBF table is read by its name ending in .dbf (or .shp): '" + options.input_name + "'";
    options.input_name = reachrate::dbf_name_of(options.input_name);
  }
  // The format has been settled from the file name before this call, so --layer with a name ending
  // in .gpkg needs no --from.
  if (!options.layer.empty() && options.from != input_format::gpkg)
    return "--layer chooses a table of a GeoPackage: give a .gpkg input or --from=gpkg";
  // Both apply to the observed points too, which are always a CSV; the
  // separator to a CSV output as well.
  const bool observing = !options.observed_name.empty();
  // '\0' stands for a separator not given. One CSV among input, observed points and output is
  // enough to let it pass: a fixed-layout input with --to=csv may have --csv-separator=";".
  if (options.csv_separator != '\0' && options.from != input_format::csv && options.from != input_format::survey &&
      !observing && options.to != reachrate::output_format::csv)
    return "--csv-separator is for CSV: give a .csv input or output, or --from=csv or --to=csv";
  using reachrate::field_set;
  // With observed points --columns may be meant for them alone, so only a choice for a reach's own
  // field counts against a fixed-layout input. Without them each choice can only be meant for the
  // input, and a single one is enough.
  const bool names_reach_columns =
      observing ? maps_own_field(options.columns, field_set::reach) : !options.columns.choices.empty();
  // Fixed records are found by character position and have no column names to map. Main has
  // already turned fixed into csv for a reservoir run, so such a run does not stop here.
  if (options.from == input_format::fixed && names_reach_columns)
    return "--columns names the columns of a table input (csv, gpkg or dbf), not of fixed records";
  // The reverse case: a choice for the observed points' fields would have nothing to apply to.
  if (maps_own_field(options.columns, field_set::observed) && !observing)
    return "--columns: DEPTH and DISCH are columns of the observed points: give --observed=FILE too";
  // Rests on the order of the field constants: those from elevation_field on count as a
  // reservoir's, with weir_length_field excepted. A field added on the wrong side of
  // elevation_field would be sorted wrongly here, with no message from the compiler.
  const bool reservoir_fields = std::any_of(options.columns.choices.begin(), options.columns.choices.end(),
                                            [](const reachrate::column_choice& choice) {
                                              return choice.field >= reachrate::elevation_field &&
                                                     choice.field != reachrate::weir_length_field;
                                            });
  if (reservoir_fields && options.outlets_name.empty())
    return "--columns: a field of a reservoir's survey or outlet works: give --outlets=FILE too";
  // Tested here and not where the option is read, because --observed may come later on the command
  // line.
  if (!options.observed_columns.choices.empty() && !observing)
    return "--observed-columns names the columns of the observed points: give --observed=FILE too";
  // An empty text means that nothing stands against the run; main prints whatever else comes back
  // as a usage error.
  return {};
}

// The options of cross-sections against the input's format and the others.
std::string check_section_options(const reachrate::run_options& options, bool max_depth_given) {
  using reachrate::input_format;
  // True for the formats that hold cross-sections; the messages below name them as a HEC-RAS
  // geometry and a survey. The tests of this function compare the other options with this one
  // fact.
  const bool sections = reachrate::reads_sections(options.from);
  // 0 can stand for "not given" because main accepts only 2 to 250 for --rows.
  const bool rows_given = options.rows != 0;
  const bool reservoirs = !options.outlets_name.empty();
  // Two kinds of run shape their tables by a row count, reservoirs and cross-sections; a plain
  // reach table has a fixed number of rows.
  if (rows_given && !sections && !reservoirs)
    return "--rows sets the rows of a reservoir's table or of a reach of cross-sections: give --outlets=FILE, a "
           "HEC-RAS geometry (.g01-.g99, --from=ras) or --from=survey";
  // Both would claim INPUT: --outlets takes it as a storage survey with one row for each
  // elevation, the section formats as channel geometry.
  if (sections && reservoirs)
    return "--outlets rates reservoirs from a storage survey table: a HEC-RAS geometry or a survey of "
           "cross-sections is none";
  // Tested against ras alone, not against sections: a survey names the reach of each point in its
  // own RCH column and needs no map.
  if (!options.reach_map_name.empty() && options.from != input_format::ras)
    return "--reach-map groups the sections of a HEC-RAS geometry: give a .g01-.g99 input or --from=ras";
  if (max_depth_given && !sections)
    return std::string("--max-depth") +
           " shapes the table of a reach of cross-sections: give a HEC-RAS geometry (.g01-.g99, --from=ras) or "
           "--from=survey";
  // This output has no rating tables, so first the input must have sections, then each option that
  // works on or shapes a rating table is refused. A run with --update does not come here, since
  // main has set its output to model.
  if (options.to == reachrate::output_format::properties) {
    if (!sections)
      return "--to=properties writes the property tables of cross-sections: give a HEC-RAS geometry (.g01-.g99, "
             "--from=ras) or --from=survey";
    if (options.check || !options.plot_name.empty() || !options.observed_name.empty())
      return "--to=properties writes the sections' property tables: --check, --plot and --observed work on "
             "rating tables";
    if (rows_given || max_depth_given) return "--rows and --max-depth shape rating tables, not property tables";
  }
  // The other inputs that cannot be written again, GeoPackage and DBF, are refused in main before
  // this call.
  if (sections && !options.fitted_name.empty())
    return "--fitted writes a fixed-layout or CSV input again: a HEC-RAS geometry or a survey is neither";
  // Only choices for a reach's fields are refused. A map meant for the observed points, such as
  // DEPTH_M=STAGE, passes and is judged by check_table_options.
  if (sections && !options.columns.choices.empty() &&
      reachrate::maps_own_field(options.columns, reachrate::field_set::reach))
    return "--columns names the columns of a reach table, not of cross-sections";
  // check_table_options would refuse the same case with its general text; as this function is
  // called first, a HEC-RAS input gets the message that fits it. A survey is not named here
  // because it is itself a CSV.
  if (options.from == input_format::ras && options.csv_separator != '\0' && options.observed_name.empty() &&
      options.to != reachrate::output_format::csv)
    return "--csv-separator is for CSV: a HEC-RAS geometry is none; give --to=csv or a .csv output";
  return {};
}

}  // namespace

// Reads the options into run_options, checks them against each other, and hands them to the run
// driver. The order matters: tests that need only the options come first, then the formats are
// settled from the file names, and only then can the two check functions judge options against
// formats.
int main(int argc, char** argv) {
  // Comes before other work because the system gives a newly opened file the lowest free
  // descriptor: with standard error closed, a data file could get number 2 and receive the
  // messages. A failure is told by the status alone, as there may be nowhere to print.
  if (!reachrate::open_closed_standard_descriptors()) return usage_status;
  reachrate::install_out_of_memory_handler();
  // Sets the default rounding and leaves floating-point exceptions untrapped. Done while there is
  // one thread, since a new thread starts with the floating-point environment of the one that
  // creates it.
  std::fesetenv(FE_DFL_ENV);
  reachrate::install_signal_handlers();

  // getopt_long names the program by argv[0] in its messages.
  static char program_name[] = "reachrate";
  // An array and not a literal, because argv holds pointers to non-const char; static, so that the
  // pointer stays good for as long as argv is used.
  argv[0] = program_name;
  // The null in the third place makes getopt_long return the fourth value, the one the switch
  // below tests. The entry of zeros ends the table for getopt_long and for nearest_long_option
  // alike.
  static const option long_options[] = {
      {"quiet", no_argument, nullptr, 'q'},
      {"jobs", required_argument, nullptr, 'j'},
      {"check", no_argument, nullptr, check_option},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {"from", required_argument, nullptr, from_option},
      {"to", required_argument, nullptr, to_option},
      {"plot", required_argument, nullptr, plot_option},
      {"reach", required_argument, nullptr, reach_option},
      {"csv-separator", required_argument, nullptr, csv_separator_option},
      {"columns", required_argument, nullptr, columns_option},
      {"layer", required_argument, nullptr, layer_option},
      {"update", required_argument, nullptr, update_option},
      {"observed", required_argument, nullptr, observed_option},
      {"fit", no_argument, nullptr, fit_option},
      {"fit-report", required_argument, nullptr, fit_report_option},
      {"fitted", required_argument, nullptr, fitted_option},
      {"observed-columns", required_argument, nullptr, observed_columns_option},
      {"reach-map", required_argument, nullptr, reach_map_option},
      {"rows", required_argument, nullptr, rows_option},
      {"max-depth", required_argument, nullptr, max_depth_option},
      {"outlets", required_argument, nullptr, outlets_option},
      {nullptr, 0, nullptr, 0},
  };
  reachrate::run_options options;
  // This flag and to_given tell a format asked for from the default one. An explicit --from=fixed
  // must hold even for a name ending in .csv, which options.from alone could not show.
  bool from_given = false;
  bool to_given = false;
  while (true) {
    // The colon after j means that it takes a value. By default GNU getopt_long moves operands
    // behind the options, so "in.dat out.ftb -q" works and the file names are found together at
    // the end.
    const int option = getopt_long(argc, argv, "qj:hV", long_options, nullptr);
    // The options are used up, and optind is now the index of the first operand.
    if (option == -1) break;
    switch (option) {
      case 'q':
        options.quiet = true;
        break;
      case 'j':
        // The text is quoted back in the message, as "4x" or "2000" in "invalid number of jobs
        // '4x'".
        if (!parse_job_count(optarg, options.jobs)) {
          std::string problem = "invalid number of jobs '";
          problem += optarg;
          problem += '\'';
          return usage_error(problem);
        }
        break;
      case check_option:
        options.check = true;
        break;
      case 'h': {
        const bool written = print_help();
        // The flush brings out what the buffer still hides: on a full disk fputs can succeed and
        // only fflush fail, and the status is then 1. Help and version end the run at once, so
        // options after them are not looked at.
        return written && std::fflush(stdout) == 0 ? 0 : 1;
      }
      case 'V': {
        const bool written = std::printf("reachrate %s\n", REACHRATE_VERSION) > 0;
        return written && std::fflush(stdout) == 0 ? 0 : 1;
      }
      // Format names in any case, as the .csv of a file name.
      case from_option: {
        // One row for each accepted name. The error text below lists the same names by hand, so a
        // new format needs both.
        static constexpr std::pair<const char*, reachrate::input_format> formats[] = {
            {"fixed", reachrate::input_format::fixed},
            {"csv", reachrate::input_format::csv},
            {"gpkg", reachrate::input_format::gpkg},
            {"dbf", reachrate::input_format::dbf},
            {"ras", reachrate::input_format::ras},
            {"survey", reachrate::input_format::survey}};
        // Reset for each --from, so that a repeated option is judged by its own value: in
        // "--from=csv --from=foo" the flag left by the first would otherwise let the second pass
        // unnoticed.
        from_given = false;
        for (const auto& [name, format] : formats)
          if (strcasecmp(optarg, name) == 0) {
            options.from = format;
            from_given = true;
          }
        if (!from_given)
          return usage_error(std::string("invalid format '") + optarg +
                             "' for '--from': fixed, csv, gpkg, dbf, ras or survey");
        break;
      }
      case csv_separator_option:
        // The word is accepted because a tab character is awkward to type in a shell; the
        // character itself is taken by the next branch.
        if (strcasecmp(optarg, "tab") == 0) {
          options.csv_separator = '\t';
        } else if ((optarg[0] == ',' || optarg[0] == ';' || optarg[0] == '\t') && optarg[1] == '\0') {
          // Reached only for a text of exactly one character. The test reads optarg[1] only after
          // optarg[0] matched a separator, so an empty text is not read past its end.
          options.csv_separator = optarg[0];
        } else {
          return usage_error(std::string("invalid separator '") + optarg + "' for '--csv-separator': ',', ';' or tab");
        }
        break;
      case columns_option:
        // The parser returns its complaint as text, empty on success, and fills options.columns.
        // Whether the map suits the input is left to the check functions, since the format may not
        // be known yet.
        if (const std::string problem = reachrate::parse_column_map(optarg, options.columns); !problem.empty())
          return usage_error("--columns: " + problem);
        break;
      case observed_columns_option:
        if (const std::string problem = reachrate::parse_column_map(optarg, options.observed_columns);
            !problem.empty())
          return usage_error("--observed-columns: " + problem);
        // This can be judged at once, unlike --columns: whatever the input's format, the observed
        // points have no other reach fields.
        if (reachrate::maps_own_field(options.observed_columns, reachrate::field_set::reach))
          return usage_error("--observed-columns names the columns of RCH, DEPTH and DISCH, not of other reach fields");
        break;
      case layer_option:
        options.layer = optarg;
        if (options.layer.empty()) return usage_error("--layer wants the name of a GeoPackage's table");
        break;
      case to_option:
        // Unknown names are refused before the choice below, whose last branch takes whatever is
        // left. Only "ftable" can therefore reach that branch; a new format must be added to the
        // test and to the choice.
        if (strcasecmp(optarg, "ftable") != 0 && strcasecmp(optarg, "csv") != 0 && strcasecmp(optarg, "model") != 0 &&
            strcasecmp(optarg, "properties") != 0)
          return usage_error(std::string("invalid format '") + optarg +
                             "' for '--to': ftable, csv, model or properties");
        options.to = strcasecmp(optarg, "csv") == 0          ? reachrate::output_format::csv
                     : strcasecmp(optarg, "model") == 0      ? reachrate::output_format::model
                     : strcasecmp(optarg, "properties") == 0 ? reachrate::output_format::properties
                                                             : reachrate::output_format::ftable;
        to_given = true;
        break;
      case plot_option:
        // The figure needs a file of its own, so neither an empty name nor the "-" of the standard
        // streams is accepted.
        options.plot_name = optarg;
        if (options.plot_name.empty() || options.plot_name == "-")
          return usage_error("--plot wants the name of the figure's file");
        // Also catches "--plot in.dat out.ftb", which takes in.dat for the figure.
        if (!names_svg_file(options.plot_name))
          return usage_error("--plot writes an SVG figure: give a name ending in .svg");
        break;
      case reach_option: {
        reachrate::reach_list_parse parsed = reachrate::parse_reach_list(optarg);
        if (!parsed.error.empty()) return usage_error("--reach: " + parsed.error);
        // The parsed list is moved into the options, while the text is kept beside it: the test
        // after the loop looks at the text to see that --reach was given.
        options.plot_reaches = std::move(parsed.list);
        options.plot_reach_text = optarg;
        break;
      }
      case observed_option:
      case fit_report_option:
      case fitted_option: {
        // The three options share one rule for their names and differ only in the member that
        // takes the name and in the message.
        const bool observed = option == observed_option;
        // A reference into options, so the assignment below stores the name in the member chosen
        // here.
        std::string& name = observed ? options.observed_name
                            : option == fit_report_option ? options.fit_report_name
                                                          : options.fitted_name;
        name = optarg;
        if (name.empty() || name == "-")
          return usage_error(std::string(observed                      ? "--observed"
                                         : option == fit_report_option ? "--fit-report"
                                                                       : "--fitted") +
                             " wants the name of a file");
        break;
      }
      case fit_option:
        options.fit = true;
        break;
      case reach_map_option:
        options.reach_map_name = optarg;
        if (options.reach_map_name.empty() || options.reach_map_name == "-")
          return usage_error("--reach-map wants the name of a file");
        break;
      case max_depth_option: {
        char* end = nullptr;
        // strtod stops at the first character it cannot use: for "3.5ft" end points at the f and
        // the text is refused, and for an empty text end has not moved.
        const double depth = std::strtod(optarg, &end);
        // "!(depth > 0)" is also true for a NaN, which "depth <= 0" would let through. The last
        // test is made on the float because that is what is stored: 1e39 is a finite double but
        // becomes infinite as a float.
        if (end == optarg || *end != '\0' || !(depth > 0) || !(static_cast<float>(depth) < HUGE_VALF))
          return usage_error(std::string("invalid depth '") + optarg + "' for '--max-depth': a number of ft above 0");
        // The flag is what the later tests go by, so it must be set together with the value.
        options.shape.MAX_DEPTH_GIVEN = true;
        options.shape.MAX_DEPTH = static_cast<float>(depth);
        break;
      }
      case outlets_option:
        options.outlets_name = optarg;
        if (options.outlets_name.empty() || options.outlets_name == "-")
          return usage_error("--outlets wants the name of the outlet works' table");
        break;
      case rows_option:
        // The digits are read by the job parser, whose own limit of 1024 is wider; the range of
        // --rows is applied here. "1" and "251" parse and then fail, "2000" fails in the parser.
        if (!parse_job_count(optarg, options.rows) || options.rows < 2 || options.rows > 250)
          return usage_error(std::string("invalid number of rows '") + optarg + "' for '--rows': 2 to 250");
        break;
      case update_option:
        options.update_name = optarg;
        if (options.update_name.empty() || options.update_name == "-")
          return usage_error("--update wants the name of the model input file");
        break;
      default: {  // getopt_long has said what is wrong
        // getopt_long has already stepped past the faulty argument, so it is the one before
        // optind. The bounds keep the index within argv.
        const std::string_view given = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        // optopt is 0 for a long name that was not recognised. For a known option with a missing
        // or unwanted value it holds that option's own value, and a suggestion would be out of
        // place.
        if (optopt == 0 && given.starts_with("--"))
          if (const std::string nearest = nearest_long_option(given.substr(2), long_options); !nearest.empty())
            return usage_error("did you mean --" + nearest + "?");
        // The empty text makes usage_error print only the pointer to --help.
        return usage_error("");
      }
    }
  }
  // Tests between options wait until the loop has ended, because they may be given in any order:
  // --reach before --plot is as good as after it.
  if (!options.plot_reach_text.empty() && options.plot_name.empty())
    return usage_error("--reach chooses the reaches of a figure: give --plot=FILE.svg too");
  if (options.observed_name.empty() && (options.fit || !options.fit_report_name.empty() || !options.fitted_name.empty()))
    return usage_error("--fit, --fit-report and --fitted need the observed points: give --observed=FILE too");
  // Comes after the test for --observed, so a lone --fitted is first told of the missing points
  // and only then of --fit.
  if (!options.fitted_name.empty() && !options.fit)
    return usage_error("--fitted writes the fitted records: give --fit too");
  const bool reservoirs = !options.outlets_name.empty();
  if (reservoirs && !options.observed_name.empty())
    return usage_error("--observed fits the roughness of channel reaches: a reservoir has none");
  // Only an explicit --from=fixed is an error. Where fixed is merely the default, it is changed to
  // csv further down.
  if (reservoirs && from_given && options.from == reachrate::input_format::fixed)
    return usage_error("--outlets reads the storage survey as a table: --from=csv, gpkg or dbf");
  // What getopt_long left over: no names for the dialogue, one for a check or an update, two for
  // an ordinary batch run.
  const std::vector<std::string> names(argv + optind, argv + argc);
  const bool updating = !options.update_name.empty();
  if (updating) {
    // --to=model is allowed as saying the same thing twice; each other explicit format contradicts
    // the update.
    if (to_given && options.to != reachrate::output_format::model)
      return usage_error("--update writes the model layout: leave out --to or give --to=model");
    if (names.size() == 2) return usage_error("--update writes into the model file: give INPUT alone");
    // Set before the checks further down, so that they see the layout that will really be written.
    options.to = reachrate::output_format::model;
  }
  // With --check, INPUT alone is a dry run.
  if (names.size() == 1 && !options.check && !updating)
    return usage_error("missing output file name after '" + names[0] + "'");
  if (names.size() > 2) return usage_error("extra operand '" + names[2] + "'");
  const bool max_depth_given = options.shape.MAX_DEPTH_GIVEN;
  if (!names.empty()) {
    // File names on the command line are what makes a batch run. The two check functions read this
    // flag or the names set here, so they have to come later.
    options.batch = true;
    options.input_name = names[0];
    if (names.size() == 2) options.output_name = names[1];
    // An explicit format outranks the name, for input and output alike: with --from=csv a name
    // ending in .dbf is read as CSV, and with --to=ftable an output named out.csv still gets
    // FTABLE blocks.
    if (!from_given) options.from = reachrate::input_format_of_name(options.input_name);
    if (!to_given && reachrate::names_csv_file(options.output_name)) options.to = reachrate::output_format::csv;
    // Writing the fitted records takes a second pass over the input, and standard input cannot be
    // relied on to be read twice.
    if (!options.fitted_name.empty() && options.input_name == "-")
      return usage_error("--fitted reads the input once more: give a file, not standard input");
  }
  // A survey named otherwise, or asked for in the dialogue, is a CSV.
  if (reservoirs && options.from == reachrate::input_format::fixed) options.from = reachrate::input_format::csv;
  // Placed after the format is settled, since a name alone can make the input a GeoPackage or a
  // DBF table.
  if (!options.fitted_name.empty() &&
      (options.from == reachrate::input_format::gpkg || options.from == reachrate::input_format::dbf))
    return usage_error("--fitted writes a fixed-layout or CSV input again: a GeoPackage or DBF table is neither");
  // Called before check_table_options, so that a case both would refuse gets the message written
  // for cross-sections.
  if (const std::string problem = check_section_options(options, max_depth_given); !problem.empty())
    return usage_error(problem);
  // Besides checking, this call may replace a .shp name by that of its .dbf, so the driver must be
  // started after it and with the same options.
  if (const std::string problem = check_table_options(options); !problem.empty()) return usage_error(problem);
  // The driver's result is the exit status of the process.
  return reachrate::run_driver(options);
}
