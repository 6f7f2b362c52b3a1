#include "support/rendered_figure.h"

#include <fcntl.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace reachrate::testing {
namespace {

// Runs a program with its output to /dev/null; returns its exit status.
int run_quietly(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null_output = ::open("/dev/null", O_WRONLY);
    if (null_output >= 0) ::dup2(null_output, 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

rendered_figure render_figure(const std::string& svg_path) {
  rendered_figure figure;
  const std::string xmllint = XMLLINT_BINARY, rsvg_convert = RSVG_CONVERT_BINARY;
  if (xmllint.empty() || rsvg_convert.empty()) {
    figure.problem = "xmllint or rsvg-convert is missing: scripts/install-deps test";
    return figure;
  }
  figure.well_formed = run_quietly({xmllint, "--noout", "--nonet", svg_path}) == 0;
  if (!figure.well_formed) figure.problem = "xmllint rejects " + svg_path;
  const std::string png_path = svg_path + ".png";
  if (run_quietly({rsvg_convert, "--background-color=white", "-o", png_path, svg_path}) != 0) {
    figure.problem += " rsvg-convert cannot draw " + svg_path;
    return figure;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, png_path.c_str()) == 0) {
    figure.problem += " cannot read " + png_path;
    return figure;
  }
  image.format = PNG_FORMAT_RGB;
  figure.width = image.width;
  figure.height = image.height;
  figure.rgb.resize(PNG_IMAGE_SIZE(image));
  png_color white{255, 255, 255};
  if (png_image_finish_read(&image, &white, figure.rgb.data(), 0, nullptr) == 0) {
    figure.problem += " cannot read " + png_path + ": " + image.message;
    png_image_free(&image);
    return figure;
  }
  figure.rendered = true;
  return figure;
}

long count_non_white_pixels(const rendered_figure& figure, int tolerance) {
  long count = 0;
  for (std::size_t i = 0; i + 2 < figure.rgb.size(); i += 3)
    if (255 - figure.rgb[i] > tolerance || 255 - figure.rgb[i + 1] > tolerance || 255 - figure.rgb[i + 2] > tolerance)
      ++count;
  return count;
}

long count_pixels_of_colour(const rendered_figure& figure, std::uint32_t colour, int tolerance) {
  const int want[3] = {static_cast<int>(colour >> 16), static_cast<int>((colour >> 8) & 0xFF),
                       static_cast<int>(colour & 0xFF)};
  long count = 0;
  for (std::size_t i = 0; i + 2 < figure.rgb.size(); i += 3) {
    bool near = true;
    for (int c = 0; c < 3; ++c) near = near && std::abs(figure.rgb[i + c] - want[c]) <= tolerance;
    if (near) ++count;
  }
  return count;
}

}  // namespace reachrate::testing
