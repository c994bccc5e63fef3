#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "cli/options.h"
#include "cli/usage_problem.h"

namespace centroide {
namespace {

TEST(MeantOption, NamesTheNearestOptionWithinItsAllowance) {
    const struct {
        const char* typed;
        const char* meant;
    } cases[] = {
        {"--weigth", "--weight"},      // two neighbours swapped
        {"-weight", "--weight"},       // one dash
        {"--Format=csv", "--format"},  // the value left out, a capital changed
        {"--grou", "--group"},         // a letter missing
        {"--svh", "--svg"},            // three letters: one edit
        {"--hel", "--help"},
        {"--versio", "--version"},
        {"--decimal-comm", "--decimal-comma"},
        {"--decimal-pont", "--decimal-point"},
        {"--skipinvalid", "--skip-invalid"},
        {"-x", "--x"},             // a one-letter name only as itself
        {"--reprot", "--report"},  // six letters: two edits
        {"--bogus", ""},
        {"--xy", ""},      // two letters: no edit allowed
        {"--weight", ""},  // the name itself is not a mistake
        {"--tr", ""},
        {"--formatting", ""},  // four edits
        {"-h", ""},            // a short name is no long one mistyped
    };
    for (const auto& c : cases) EXPECT_EQ(meantOption(c.typed), c.meant) << c.typed;
}

/// The problem the program says for a command line (without the program's name).
std::string problemOf(std::vector<std::string> words) {
    CLI::App app;
    CommandLine given;
    registerOptions(app, given);
    words.insert(words.begin(), "centroide");
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& failure) {
        return usageProblem(app, failure);
    }
    return "(accepted)";
}

TEST(UsageProblem, SaysWhatTheLibraryRefusedInTheProgramsWords) {
    const struct {
        std::vector<std::string> words;
        const char* problem;
    } cases[] = {
        {{"--report", "--weigth", "w", "a.csv"}, "opzione sconosciuta: --weigth; forse si intendeva --weight?"},
        {{"--bogus"}, "opzione sconosciuta: --bogus"},
        {{"--b\x1b]0;T\x07"}, "opzione sconosciuta: --b\\x1B]0;T\\x07"},  // escaped as a name is
        {{"--report", "--step"}, "--step vuole un valore"},
        {{"--report", "--x"}, "--x vuole un valore"},
        {{"--report", "--step", "0.1", "--step", "0.01", "a.csv"}, "--step va dato una volta sola"},
        {{"--report", "--tri=abc", "a.csv"}, "valore non ammesso per --tri: abc"},
        {{"--report", "--help=3"}, "(accepted)"},
        {{"--report", "--", "--tri"}, "(accepted)"},
    };
    for (const auto& c : cases) EXPECT_EQ(problemOf(c.words), c.problem) << c.words.front() << " " << c.words.back();
}

}  // namespace
}  // namespace centroide
