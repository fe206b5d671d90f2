// txpsim: makes and inspects the simulated machines that txpflash runs on.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/version.h"
#include "settings/settings.h"
#include "tools/txpsim/commands.h"

namespace {

// A command line that is not understood, as command-line tools report it.
constexpr int USAGE_EXIT_STATUS = 2;

// TXP_SIM_DIR, as txpflash reads it.
std::string DefaultMachineDir() { return txp::EnvironmentSettings().simMachineDir; }

// CLI11 calls a first word that names no command a missing command; the
// operator is told which word it was.
std::string UsageFault(const CLI::App& app, const CLI::ParseError& fault, int argc, char** argv) {
  if (argc < 2) {
    return "a command is needed: init, show or mkrom";
  }
  if (!app.get_subcommands().empty()) {
    return fault.what();
  }
  std::string word = argv[1];
  return (word.starts_with("-") ? "unknown option \"" : "unknown command \"") + word +
         "\" (the commands are init, show and mkrom)";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Makes and inspects simulated machines for txpflash"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "txpsim " TXP_VERSION);

  std::string initDir = DefaultMachineDir();
  CLI::App* init =
      app.add_subcommand("init", "Write the default machine into DIR (never overwrites)");
  init->add_option("DIR", initDir, "Machine directory (default: $TXP_SIM_DIR or ./txpsim)");

  std::string showDir = DefaultMachineDir();
  CLI::App* show = app.add_subcommand("show", "List the devices of DIR and what their chips hold");
  show->add_option("DIR", showDir, "Machine directory (default: $TXP_SIM_DIR or ./txpsim)");

  int generation = 1;
  std::string version = "1.00";
  std::string romFile;
  CLI::App* mkrom = app.add_subcommand("mkrom", "Write a 131,072-byte BIOS image for an adapter");
  mkrom->add_option("--generation", generation, "Adapter generation, 1 or 2")
      ->check(CLI::Range(1, 2));
  mkrom->add_option("--version", version, "Four-character BIOS version, such as 1.05")
      ->check([](const std::string& text) {
        return text.size() == 4 ? std::string()
                                : std::string("the version must be four characters");
      });
  mkrom->add_option("FILE", romFile, "Image file to write")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& done) {
    return app.exit(done);  // --help or --version, printed on standard output
  } catch (const CLI::ParseError& fault) {
    fprintf(stderr, "txpsim: %s\nRun txpsim --help for the commands and their options.\n",
            UsageFault(app, fault, argc, argv).c_str());
    return USAGE_EXIT_STATUS;
  }
  try {
    if (init->parsed()) {
      return txpsim::InitCommand(initDir);
    }
    if (show->parsed()) {
      return txpsim::ShowCommand(showDir);
    }
    return txpsim::MkromCommand(generation, version, romFile);
  } catch (const std::exception& fault) {
    fprintf(stderr, "txpsim: %s\n", fault.what());
    return 1;
  }
}
