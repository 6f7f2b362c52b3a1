// Micro-benchmarks of the per-reach work: the rating table, one computed
// FTABLE row, one reach record read, and one whole block; one CSV row read
// and the CSV lines of one table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "check/check_reach.h"
#include "csv/csv_input.h"
#include "csv/csv_output.h"
#include "driver/reach_record.h"
#include "editing/input_stream.h"
#include "editing/write_record.h"
#include "ftable/ftable_block.h"
#include "rating/rating_table.h"
#include "rating/sections.h"
#include "reach_generator.h"
#include "section_generator.h"

namespace {

using namespace reachrate;

std::vector<reach_record> varied_reaches() {
  bench::reach_generator generator;
  std::vector<reach_record> reaches;
  // The count is a power of two, so the benchmarks below can wrap an index with & 4095 instead of
  // a division. The reaches are made before the timed loops and add nothing to the times.
  for (int i = 0; i < 4096; ++i) reaches.push_back(bench::generate_reach(generator, i + 1));
  return reaches;
}

// Lets the writing benchmarks use the ordinary file output path while the device discards the
// bytes, so no disk is involved. The fstat result tells the output stream what kind of file it
// has.
void attach_dev_null(output_stream& out) {
  const int fd = ::open("/dev/null", O_WRONLY);
  struct stat info {};
  ::fstat(fd, &info);
  attach_output_file(out, fd, "/dev/null", false, info);
}

void BM_compute_rating_table(benchmark::State& state) {
  const std::vector<reach_record> reaches = varied_reaches();
  std::size_t i = 0;
  for (auto _ : state) {
    // The index runs from 0 to 4095 and then starts again at 0.
    rating_table table = compute_rating_table(reaches[i++ & 4095]);
    // Without this the compiler could drop a table that nobody reads, and the loop would time
    // nothing.
    benchmark::DoNotOptimize(table);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_compute_rating_table);

// The same tables a batch at a time, as the reach loops rate them.
void BM_compute_rating_tables(benchmark::State& state) {
  const std::vector<reach_record> reaches = varied_reaches();
  constexpr int batch = 8;
  std::vector<rating_table> tables(batch);
  std::size_t i = 0;
  for (auto _ : state) {
    compute_rating_tables(&reaches[i], batch, tables.data());
    // The batch size divides 4096, so i steps 0, 8, up to 4088 and then back to 0; a batch never
    // reaches past the end of the vector. Another batch size must also divide 4096.
    i = (i + batch) & 4095;
    benchmark::DoNotOptimize(tables.data());
  }
  // Counts reaches rather than batches, so the items per second compare directly with
  // BM_compute_rating_table.
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_compute_rating_tables);

void BM_write_ftable_row(benchmark::State& state) {
  const std::vector<reach_record> reaches = varied_reaches();
  std::vector<rating_row> rows;
  // The rows are computed ahead, so only the formatting is timed. Row 0 is left out: the loop
  // takes the computed rows of each table.
  for (const reach_record& r : reaches)
    for (int row = 1; row < trapezoid_rows; ++row) rows.push_back(compute_rating_table(r).rows[row]);
  output_stream out;
  attach_dev_null(out);
  std::size_t i = 0;
  for (auto _ : state) {
    const rating_row& r = rows[i++ % rows.size()];
    write_record<ftable_row_layout>(out, r.DEPTH, r.AREA, r.VOLUME, r.DISCH[0], r.FLO_THRU);
  }
  // Closed after the timed loop has ended, so the close is not part of the measured time.
  close_output(out);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_write_ftable_row);

void BM_write_ftable_block(benchmark::State& state) {
  const std::vector<reach_record> reaches = varied_reaches();
  output_stream out;
  attach_dev_null(out);
  std::size_t i = 0;
  // This call gets only the record, so computing the table is part of the time. The overload used
  // in BM_check_reach is handed a finished table instead.
  for (auto _ : state) write_ftable_block(out, reaches[i++ & 4095]);
  close_output(out);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_write_ftable_block);

// --check's look at one reach whose block it finds sound, and at one whose
// number the block writes as ****, with its finding line.
void BM_check_reach(benchmark::State& state) {
  const std::vector<reach_record> reaches = varied_reaches();
  std::vector<rating_table> tables;
  std::vector<std::string> blocks;
  for (reach_record r : reaches) {
    // With an argument of 1 the numbers run from 1 to 100 and fit the block's 4 columns; with
    // 10000 they run from 10000 to 10099 and do not.
    r.RCH = static_cast<std::int32_t>(state.range(0) + (r.RCH % 100));
    tables.push_back(compute_rating_table(r));
    output_stream out;
    attach_memory_output(out, 1 << 12);
    write_ftable_block(out, r.RCH, tables.back());
    // The block is copied into a string of its own, because the memory output ends with this pass
    // of the loop.
    blocks.emplace_back(finished_lines(out));
  }
  std::vector<finding> findings;
  std::string lines;
  std::size_t i = 0;
  for (auto _ : state) {
    reach_record r = reaches[i & 4095];
    // Must be the same formula as in the setup above, or the record would no longer match the
    // table and block stored at its index.
    r.RCH = static_cast<std::int32_t>(state.range(0) + (r.RCH % 100));
    check_reach(r, tables[i & 4095], blocks[i & 4095], 0, {}, judged_layout::ftable, findings);
    append_finding_lines(lines, "reaches.dat", i + 1, true, r.RCH, findings);
    // Finding lines pile up over the iterations; emptying the text once it passes 64 KiB keeps the
    // memory bounded however long the benchmark runs.
    if (lines.size() > (1 << 16)) lines.clear();
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_check_reach)->Arg(1)->Arg(10000);

void BM_read_reach_record(benchmark::State& state) {
  bench::reach_generator generator;
  std::string text;
  for (int i = 0; i < 4096; ++i) text += bench::format_input_line(bench::generate_reach(generator, i + 1));
  input_stream in;
  attach_input_text(in, text);
  reach_record record;
  for (auto _ : state) {
    // A nonzero result means that no record was read, as at the end of the text. The stream is
    // then wound back, its end flag cleared, and the first record read, so each iteration still
    // delivers one. This happens about once in 4096 records, so the extra call hardly shows.
    if (read_reach_record(in, record) != 0) {
      in.begin = 0;
      in.end_reported = false;
      read_reach_record(in, record);
    }
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_read_reach_record);

// The same reaches as CSV rows: the fixed fields without their blanks.
void BM_read_csv_record(benchmark::State& state) {
  bench::reach_generator generator;
  std::string text = "RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\n";
  for (int i = 0; i < 4096; ++i) {
    const std::string line = bench::format_input_line(bench::generate_reach(generator, i + 1));
    // Steps through the fixed columns: 5 characters at 0, then 8 each at 5, 13 and so on to 69.
    // The next start would be 77, which ends the loop after ten fields.
    for (std::size_t at = 0; at < 77; at += at == 0 ? 5 : 8) {
      std::string field = line.substr(at, at == 0 ? 5 : 8);
      // The fields are right-aligned, so their blanks are all in front.
      field.erase(0, field.find_first_not_of(' '));
      text += (at == 0 ? "" : ",") + field;
    }
    text += '\n';
  }
  input_stream in;
  attach_input_text(in, text);
  csv_input csv;
  reach_record record;
  for (auto _ : state) {
    if (read_csv_record(in, csv, record) != 0) {
      in.begin = 0;
      // Winding back puts the header line in front again, so the CSV state starts afresh along
      // with the position.
      csv = csv_input{};
      read_csv_record(in, csv, record);
    }
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_read_csv_record);

// The 19 CSV lines of a table already computed.
void BM_write_csv_rows(benchmark::State& state) {
  const std::vector<reach_record> reaches = varied_reaches();
  std::vector<rating_table> tables;
  for (const reach_record& r : reaches) tables.push_back(compute_rating_table(r));
  output_stream out;
  attach_dev_null(out);
  std::size_t i = 0;
  for (auto _ : state) {
    // Record and table share one index, since the tables were computed in the order of the
    // reaches.
    write_csv_rows(out, reaches[i & 4095], tables[i & 4095]);
    ++i;
  }
  close_output(out);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_write_csv_rows);

// One section's hydraulics at its rows, by its points and rows: the sweep
// costs in proportion to their sum, so the cost of 200 more rows is the same
// at 100 points as at 1,000.
void BM_section_hydraulics(benchmark::State& state) {
  const int points = static_cast<int>(state.range(0));
  const int rows = static_cast<int>(state.range(1));
  bench::reach_generator generator;
  std::vector<cross_section> sections;
  for (int i = 0; i < 16; ++i) sections.push_back(bench::generate_section(generator, points, 900));
  std::vector<std::vector<double>> elevations(sections.size());
  for (std::size_t s = 0; s < sections.size(); ++s) {
    const double low = lowest_elevation(sections[s]);
    // Elevations ascend from the lowest point over a span just under 30, whatever the row count:
    // 50 rows lie 0.6 apart and end at 29.4, 250 rows lie 0.12 apart and end at 29.88. More rows
    // thus mean a denser table of the same depth range.
    for (int r = 0; r < rows; ++r) elevations[s].push_back(low + 30.0 * r / rows);
  }
  // Sized for the rows before the loop. This and the scratch are reused by every iteration, so the
  // loop does not set up new ones for each section.
  std::vector<section_hydraulics> out(static_cast<std::size_t>(rows));
  section_scratch scratch;
  std::size_t i = 0;
  for (auto _ : state) {
    compute_section_hydraulics(sections[i], elevations[i], out, scratch);
    benchmark::DoNotOptimize(out.data());
    i = (i + 1) % sections.size();
  }
}
BENCHMARK(BM_section_hydraulics)->Args({100, 50})->Args({100, 250})->Args({1000, 50})->Args({1000, 250});

}  // namespace

// Stands outside the unnamed namespace because it defines main. The BENCHMARK lines above have
// registered their functions before main starts.
BENCHMARK_MAIN();
