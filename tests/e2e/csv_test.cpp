// CSV input and output, the format options and names, and "-" for the
// standard streams, through the built binary.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "e2e/e2e_support.h"

namespace reachrate::testing {
namespace {

const std::string example_dat = read_file(REACHRATE_SOURCE_DIR "/examples/reaches.dat");
const std::string header = "RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\n";
const std::string worked_row = "1,2.5,820.0,800.0,20.0,40.0,6.0,0.02,1.0,1.0\n";
const std::string csv_head = "RCH,ROW,DEPTH_FT,AREA_AC,VOLUME_ACFT,DISCH_CFS,FLOTHRU_MIN\n";

// The five example reaches in another column order, with an extra column
// holding a quoted comma and line end, a comment, CR LF and a byte-order mark.
const std::string example_csv =
    "\xEF\xBB\xBF# the example reaches\r\n"
    "NFP,NCH,SFP,BKFH,W2,W1,Note,ELDN,ELUP,LENGTH,RCH\r\n"
    "1.00,1.00,0.1500,1.20,9.0,4.5,\"headwater, stream\r\nfrom the spring\",1494.5,1520.0,0.85,101\r\n"
    "1.00,1.00,0.0800,2.80,26.0,12.0,,1471.0,1494.5,3.40,102\r\n"
    "1.00,1.00,0.0100,7.50,140.0,85.0,,603.1,612.4,\"6.25\",205\r\n"
    "1.00,1.00,0.0015,14.00,610.0,420.0,,93.6,95.2,12.80,310\r\n"
    "2.20,1.35,0.0400,4.00,55.0,30.0,,346.2,350.0,2.10,415\r\n";

// A shell command line in the folder, the tool as $R; its exit status.
int run_shell(const temp_folder& folder, const std::string& command) {
  const std::string line = "cd '" + folder.path + "' && R='" + tool_binary() + "' && " + command;
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Csv, TheExampleReachesAsCsvGiveTheSameBlocksAndEchoLines) {
  temp_folder folder;
  write_file(folder.file("reaches.dat"), example_dat);
  write_file(folder.file("reaches.csv"), example_csv);
  write_file(folder.file("reaches.txt"), example_csv);
  const tool_result fixed = run_with(folder, {"reaches.dat", "fixed.ftb"});
  ASSERT_EQ(fixed.exit_code, 0) << fixed.err;
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"reaches.csv", "by-name.ftb"},
           {"--from=csv", "reaches.txt", "by-option.ftb"},
           {"reaches.txt", "--from", "csv", "by-option.ftb"},
           {"--from=csv", REACHRATE_SOURCE_DIR "/examples/reaches.csv", "by-option.ftb"}}) {
    const tool_result r = run_with(folder, arguments);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, fixed.out);
    EXPECT_EQ(read_file(folder.file(arguments.back())), read_file(folder.file("fixed.ftb"))) << arguments[0];
  }
  // --from=fixed reads a .csv name as reach records: its first line ends the run, which says why.
  const tool_result as_fixed = run_with(folder, {"--from=fixed", "reaches.csv", "as-fixed.ftb"});
  EXPECT_EQ(as_fixed.exit_code, 3);
  EXPECT_EQ(as_fixed.err.substr(0, 50), "reachrate: reaches.csv:1: no reach was written: th") << as_fixed.err;
  EXPECT_EQ(read_file(folder.file("as-fixed.ftb")), "");
  // The dialogue takes the formats from the options only.
  const tool_result dialogue = run_with(folder, {"--from=csv", "--to=csv"}, "reaches.txt\ndialogue.ftb\n");
  EXPECT_EQ(dialogue.exit_code, 0) << dialogue.err;
  EXPECT_EQ(dialogue.out, input_prompt + output_prompt + fixed.out);
  EXPECT_EQ(read_file(folder.file("dialogue.ftb")).substr(0, csv_head.size()), csv_head);
}

TEST(Csv, CsvOutputByNameOrOption) {
  temp_folder folder;
  write_file(folder.file("in.dat"), worked_line + second_line);
  write_file(folder.file("old.CSV"), repeated("an older and much longer text\n", 1000));
  const tool_result r = run_with(folder, {"in.dat", "old.CSV"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string csv = read_file(folder.file("old.CSV"));
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 2 * 19);
  EXPECT_EQ(csv.substr(0, csv_head.size() + 14), csv_head + "1,0,0,0,0,0,0\n");
  EXPECT_NE(csv.find("\n1,18,24,557.57574,5181.8184,64908.09,57.958878\n2,0,0,0,0,0,0\n"), std::string::npos);
  EXPECT_TRUE(csv.ends_with("\n")) << csv;
  ASSERT_EQ(run_with(folder, {"in.dat", "--to=csv", "out.txt"}).exit_code, 0);
  EXPECT_EQ(read_file(folder.file("out.txt")), csv);
  ASSERT_EQ(run_with(folder, {"--to=ftable", "in.dat", "blocks.csv"}).exit_code, 0);
  EXPECT_EQ(read_file(folder.file("blocks.csv")).substr(0, worked_block().size()), worked_block());
  // --csv-separator: semicolons with decimal commas, or tabs, at any thread count.
  std::string semicolons = csv;
  for (char& c : semicolons) c = c == ',' ? ';' : c == '.' ? ',' : c;
  std::string tabs = csv;
  for (char& c : tabs) c = c == ',' ? '\t' : c;
  EXPECT_NE(semicolons.find("\n1;18;24;557,57574;5181,8184;64908,09;57,958878\n"), std::string::npos);
  for (const auto& [separator, expected] :
       {std::pair{"--csv-separator=;", semicolons}, {"--csv-separator=tab", tabs}}) {
    for (const char* jobs : {"-j1", "-j3"}) {
      for (const char* check : {"-q", "--check"}) {
        const tool_result t = run_with(folder, {check, jobs, separator, "in.dat", "out.csv"});
        EXPECT_EQ(t.exit_code, 0) << separator << " " << check << t.err;
        EXPECT_EQ(read_file(folder.file("out.csv")), expected) << separator << " " << jobs << " " << check;
      }
    }
  }
}

// The blocks (or rows) of the reaches before a bad row are complete in the
// output file, which is cut to them; the message names file, line and column.
TEST(Csv, ABadRowEndsTheRunWithStatusThree) {
  struct bad_case {
    std::string input;
    int reaches_before;
    std::string message;
  };
  const bad_case cases[] = {
      {header + worked_row + "2,1.25,97.5,96.0,8,,2.25,0.05,0.8,1.5\n" + worked_row, 1,
       "in.csv:3: column W2: empty value"},
      {header + worked_row + worked_row + "3,1.25,97.5,96.0,8,14.5 ft,2.25,0.05,0.8,1.5\n", 2,
       "in.csv:4: column W2: '14.5 ft' is not a number"},
      {header + "0,1,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column RCH: '0' is out of range 1 to 99999"},
      {"RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH\n" + worked_row, 0,
       "in.csv:1: the header lacks NFP (it has RCH, LENGTH, ELUP, ELDN, W1, W2, BKFH, SFP, NCH)"},
      {header + worked_row + "2,1,2,3,4,5,6,7,8,9,10\n", 1,
       "in.csv:3: column 11: a field beyond the 10 columns of the header"},
      {header + worked_row + "2,1,2,3\n", 1, "in.csv:3: column W1: missing: the row has 4 fields, the header 10"},
      {"RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP,NAME\r" + worked_row.substr(0, worked_row.size() - 1) + ",x\r", 0,
       "in.csv:1: the lines end in carriage returns alone; save the file with line feeds (LF or CR LF)"},
  };
  for (const auto& c : cases) {
    for (const char* output : {"out.ftb", "out.csv"}) {
      temp_folder folder;
      write_file(folder.file("in.csv"), c.input);
      write_file(folder.file(output), repeated("old text\n", 5000));
      const tool_result r = run_with(folder, {"in.csv", output});
      EXPECT_EQ(r.exit_code, 3) << c.message;
      EXPECT_EQ(r.err, "reachrate: " + c.message + "\n");
      const std::string written = read_file(folder.file(output));
      if (c.reaches_before == 0) {
        EXPECT_EQ(written, repeated("old text\n", 5000)) << "a run that writes nothing leaves the file alone";
        EXPECT_EQ(r.out, "");
      } else if (std::string(output) == "out.ftb") {
        EXPECT_EQ(written, repeated(worked_block(), c.reaches_before)) << c.message;
        EXPECT_EQ(r.out, console_heading + repeated(worked_echo, c.reaches_before));
      } else {
        EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1 + 19 * c.reaches_before) << c.message;
        EXPECT_TRUE(written.ends_with("\n1,18,24,557.57574,5181.8184,64908.09,57.958878\n")) << written;
      }
    }
  }
}

TEST(Csv, StandardInputAndOutputInAPipeline) {
  temp_folder folder;
  write_file(folder.file("reaches.dat"), example_dat);
  write_file(folder.file("reaches.csv"), example_csv);
  ASSERT_EQ(run_with(folder, {"reaches.dat", "expected.ftb"}).exit_code, 0);
  const std::string expected = read_file(folder.file("expected.ftb"));

  // Both formats from a pipe to a pipe; standard output holds only the output.
  tool_result r = run_with(folder, {"-", "-"}, example_dat);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  r = run_with(folder, {"--from=csv", "-", "-"}, example_csv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  r = run_with(folder, {"-q", "--from", "csv", "--to", "csv", "-", "-"}, example_csv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(run_with(folder, {"reaches.dat", "expected.csv"}).exit_code, 0);
  EXPECT_EQ(r.out, read_file(folder.file("expected.csv")));
  r = run_with(folder, {"reaches.dat", "-"});  // a .csv name would not choose the format of "-"
  EXPECT_EQ(r.out, expected);

  // A bad row: the blocks before it on standard output, the message on standard error.
  r = run_with(folder, {"--from=csv", "-", "-"}, header + worked_row + "2,x\n");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "reachrate: -:3: column LENGTH: 'x' is not a number\n");
  EXPECT_EQ(r.out, worked_block());

  // Through the shell: a pipeline, text before the tool's on the same
  // standard output, and an append after >>; nothing is cut.
  EXPECT_EQ(run_shell(folder, "cat reaches.csv | \"$R\" --from=csv - - | cat > piped.ftb"), 0);
  EXPECT_EQ(read_file(folder.file("piped.ftb")), expected);
  EXPECT_EQ(run_shell(folder, "{ echo first line; \"$R\" reaches.dat -; echo last line; } > shared.ftb"), 0);
  EXPECT_EQ(read_file(folder.file("shared.ftb")), "first line\n" + expected + "last line\n");
  write_file(folder.file("appended.ftb"), repeated("kept\n", 3000));
  EXPECT_EQ(run_shell(folder, "\"$R\" reaches.csv - >> appended.ftb"), 0);
  EXPECT_EQ(read_file(folder.file("appended.ftb")), repeated("kept\n", 3000) + expected);
}

TEST(Csv, DashNamesTheStandardStreamsOnlyAlone) {
  temp_folder folder;
  write_file(folder.file("-"), worked_line);
  tool_result r = run_with(folder, {"./-", "out.ftb"}, "not read\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(folder.file("out.ftb")), worked_block());
  write_file(folder.file("in.dat"), second_line);
  r = run_with(folder, {"in.dat", "./-"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, console_heading +
                       "     2   1.250    97.5    96.0     8.0    14.5    2.25   0.050   0.800   1.500\n");
  EXPECT_EQ(read_file(folder.file("-")).substr(0, 17), "  FTABLE       2\n");
  // In the dialogue "-" is a file name like any other.
  write_file(folder.file("-"), worked_line);
  r = run_with(folder, {}, "-\n'dialogue.ftb'\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(folder.file("dialogue.ftb")), worked_block());

  // Standard output that is the input file itself would grow for ever.
  write_file(folder.file("in.dat"), worked_line);
  EXPECT_EQ(run_shell(folder, "\"$R\" in.dat - >> in.dat 2> err.txt"), 2);
  EXPECT_EQ(read_file(folder.file("err.txt")), "reachrate: input and output are the same file\n");
  EXPECT_EQ(read_file(folder.file("in.dat")), worked_line);
}

// A spreadsheet's file: semicolons or tabs, decimal commas, lengths in km and
// widths in m (the exact conversions of the example's miles and feet), other
// names through --columns: the example's very blocks, under -j too.
TEST(Csv, SpreadsheetFilesWithUnitsGiveTheExampleBlocks) {
  temp_folder folder;
  write_file(folder.file("reaches.dat"), example_dat);
  const tool_result fixed = run_with(folder, {"reaches.dat", "fixed.ftb"});
  ASSERT_EQ(fixed.exit_code, 0);
  const std::string semicolons =
      "Reach;Name;LENGTH (km);ELUP;ELDN;W1 [m];W2_M;BKFH;SFP;NCH;NFP\r\n"
      "101;\"headwater;\r\nupper\";1,3679424;1520,0;1494,5;1,3716;2,7432;1,20;0,1500;1,00;1,00\r\n"
      "102;;5,4717696;1494,5;1471,0;3,6576;7,9248;2,80;0,0800;1,00;1,00\r\n"
      "205;;10,0584;612,4;603,1;25,908;42,672;7,50;0,0100;1,00;1,00\r\n"
      "310;;20,5996032;95,2;93,6;128,016;185,928;14,00;0,0015;1,00;1,00\r\n"
      "415;;3,3796224;350,0;346,2;9,144;16,764;4,00;0,0400;1,35;2,20\r\n";
  std::string tabs = semicolons;
  for (char& c : tabs) c = c == ';' ? '\t' : c;
  write_file(folder.file("semicolons.csv"), semicolons);
  write_file(folder.file("tabs.txt"), tabs);
  // Rows of separators alone below the table, as spreadsheets leave them, are blank.
  write_file(folder.file("trailing.csv"), semicolons + ";;;;;;;;;;\r\n ; ;;;;;;;;;\r\n;;;;;;;;;;");
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--columns=RCH=reach", "semicolons.csv", "out.ftb"},
           // A mapped column keeps the unit of its name.
           {"--columns=RCH=reach,LENGTH=length (km),W1=W1 [m],W2=W2_M", "semicolons.csv", "out.ftb"},
           {"--columns=RCH=reach,LENGTH_KM=LENGTH (km)", "-j", "2", "trailing.csv", "out.ftb"},
           {"--columns=RCH=reach", "trailing.csv", "out.ftb"},
           {"--columns=RCH=reach", "-j", "3", "semicolons.csv", "out.ftb"},
           {"--columns=RCH=REACH", "--csv-separator=;", "semicolons.csv", "out.ftb"},
           {"--from=csv", "--csv-separator=tab", "--columns", "RCH=Reach", "tabs.txt", "out.ftb"}}) {
    const tool_result r = run_with(folder, arguments);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, fixed.out);
    EXPECT_EQ(read_file(folder.file("out.ftb")), read_file(folder.file("fixed.ftb"))) << arguments[1];
  }
  // Without the map: every field missing named at once; a separator given
  // wrongly splits the header into one column, which the message says.
  tool_result r = run_with(folder, {"semicolons.csv", "out.ftb"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "reachrate: semicolons.csv:1: the header lacks RCH (it has Reach, Name, LENGTH (km), ELUP, ELDN, "
                   "W1 [m], W2_M, BKFH, SFP, NCH, NFP)\n");
  r = run_with(folder, {"--csv-separator=,", "semicolons.csv", "out.ftb"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "reachrate: semicolons.csv:1: the header lacks RCH, LENGTH, ELUP, ELDN, W1, W2, BKFH, SFP, NCH and "
                   "NFP (it has one column, 'Reach;Name;LENGTH (km);ELUP;ELDN;W1 [m];'..., split at commas; "
                   "--csv-separator names the separator)\n");
  // A map that gives another unit than the column's name, a thousands
  // separator, and a file saved as UTF-16 each say what they are.
  r = run_with(folder, {"--columns=RCH=reach,LENGTH_MI=LENGTH (km)", "semicolons.csv", "out.ftb"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "reachrate: semicolons.csv:1: column LENGTH (km): --columns reads LENGTH in mi, but the column's "
                   "name gives km; give the one that holds\n");
  std::string grouped = semicolons;
  grouped.replace(grouped.find("1520,0"), 6, "1.520,0");
  write_file(folder.file("grouped.csv"), grouped);
  r = run_with(folder, {"--columns=RCH=reach", "grouped.csv", "out.ftb"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "reachrate: grouped.csv:3: column ELUP: '1.520,0' is not a number (a thousands separator? write "
                   "it as 1520,0)\n");
  std::string utf16 = "\xFF\xFE";
  for (const char c : semicolons) utf16 += std::string{c, '\0'};
  write_file(folder.file("utf16.csv"), utf16);
  r = run_with(folder, {"--columns=RCH=reach", "utf16.csv", "out.ftb"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "reachrate: utf16.csv:1: the file is UTF-16 (two bytes a character); save it as plain ASCII or "
                   "UTF-8 text (a spreadsheet's CSV UTF-8)\n");
}

// Under -j, rows are cut where they end under the file's own separator: a
// quoted field after a semicolon may hold a line end, in any row, at the
// edge of a chunk too.
TEST(Csv, SemicolonRowsWithLineEndsInQuotesGiveTheSameBytesUnderJobs) {
  temp_folder folder;
  std::string text = "RCH;NOTE;LENGTH;ELUP;ELDN;W1;W2;BKFH;SFP;NCH;NFP\n";
  for (int i = 1; i <= 700; ++i)
    text += std::to_string(i) + (i % 7 == 0 ? ";reach " : ";\"reach;\n") + std::to_string(i) +
            (i % 7 == 0 ? "" : "\"") + ";0,5;820;800;20;40;6;0,02;1;1\n";
  write_file(folder.file("in.csv"), text);
  const tool_result one = run_with(folder, {"-q", "in.csv", "one.ftb"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  for (const char* jobs : {"2", "3", "4"}) {
    const tool_result r = run_with(folder, {"-q", "-j", jobs, "in.csv", "many.ftb"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(read_file(folder.file("many.ftb")) == read_file(folder.file("one.ftb"))) << "-j " << jobs;
  }
}

TEST(Csv, FormatOptionErrors) {
  temp_folder folder;
  const std::string try_help = "Try 'reachrate --help' for more information.\n";
  struct usage_case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const usage_case cases[] = {
      {{"--from=xlsx", "a", "b"}, "reachrate: invalid format 'xlsx' for '--from': fixed, csv, gpkg, dbf, ras or survey\n"},
      {{"--to", "tsv", "a", "b"}, "reachrate: invalid format 'tsv' for '--to': ftable, csv, model or properties\n"},
      {{"a", "b", "--from"}, "reachrate: option '--from' requires an argument\n"},
      {{"--to=", "a", "b"}, "reachrate: invalid format '' for '--to': ftable, csv, model or properties\n"},
  };
  for (const auto& c : cases) {
    const tool_result r = run_with(folder, c.arguments);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, c.message + try_help);
    EXPECT_EQ(r.out, "");
  }
  const tool_result help = run_with(folder, {"--help"});
  for (const char* text : {"--from=FORMAT", "--to=FORMAT", "standard input", "RCH,ROW,DEPTH_FT", "a bad row"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  // Abbreviations, as with every long option.
  write_file(folder.file("in.dat"), worked_line);
  const tool_result r = run_with(folder, {"--fr=fixed", "--t", "csv", "in.dat", "out"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(folder.file("out")).substr(0, csv_head.size()), csv_head);
  // Format names in any case, as the .csv of a name.
  write_file(folder.file("in.txt"), "RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\n1,2.5,820,800,20,40,6,0.02,1,1\n");
  const tool_result cased = run_with(folder, {"--from=CSV", "--to=Ftable", "in.txt", "cased.ftb"});
  EXPECT_EQ(cased.exit_code, 0) << cased.err;
  EXPECT_EQ(read_file(folder.file("cased.ftb")), worked_block());
}

}  // namespace
}  // namespace reachrate::testing
