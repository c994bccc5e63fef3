#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "cli/options.h"

namespace centroide {
namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The help and the usage as the program gave them before they were made from the table.
TEST(OptionTable, HelpIsThePageUsersKnow) { EXPECT_EQ(helpText(), fileText(CENTROIDE_GOLDEN_DIR "/cli/help.txt")); }

TEST(OptionTable, UsageIsTheLinesUsersKnow) { EXPECT_EQ(usageText(), fileText(CENTROIDE_GOLDEN_DIR "/cli/usage.txt")); }

/// The manual's items in its OPTIONS section: each name, and whether it takes an argument (an
/// item of a name and an argument is written .BI).
std::map<std::string, bool> manualOptions() {
    std::istringstream page(fileText(CENTROIDE_MAN_PAGE));
    std::map<std::string, bool> items;
    bool inOptions = false, itemNext = false;
    const std::regex name(R"(--[a-z0-9-]*)");
    for (std::string line; std::getline(page, line);) {
        if (line.starts_with(".SH")) inOptions = line == ".SH OPTIONS";
        if (!inOptions) continue;
        if (line == ".TP") {
            itemNext = true;
            continue;
        }
        if (!itemNext) continue;
        itemNext = false;
        for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
        const bool argument = line.starts_with(".BI");
        for (std::sregex_iterator it(line.begin(), line.end(), name), end; it != end; ++it) items[it->str()] = argument;
    }
    return items;
}

TEST(OptionTable, ManualListsEveryOptionAndNoOther) {
    std::map<std::string, bool> table;
    for (const OptionEntry& entry : kOptions) {
        if (isNamedOption(entry) || std::string_view(entry.names) == "--") table[std::string(primaryName(entry))] = *entry.argument != '\0';
    }
    const std::map<std::string, bool> manual = manualOptions();
    for (const auto& [option, argument] : table) {
        const auto item = manual.find(option);
        if (item == manual.end()) {
            ADD_FAILURE() << option << " is not an item of the OPTIONS section of man/centroide.1";
        } else {
            EXPECT_EQ(item->second, argument) << option
                                              << (argument ? " takes an argument: its item is written .BI"
                                                           : " takes no argument: its item is no .BI");
        }
    }
    for (const auto& item : manual) {
        EXPECT_TRUE(table.contains(item.first)) << item.first << " is in the manual, not in kOptions";
    }
    EXPECT_GE(manual.size(), 20u);  // the reading found the items at all
}

// The user's guide has a row for every option in its table of options.
TEST(OptionTable, GuideListsEveryOption) {
    const std::string guide = fileText(CENTROIDE_USER_GUIDE);
    const std::size_t start = guide.find("\n## The options\n");
    ASSERT_NE(start, std::string::npos) << "docs/guide.md has no section \"The options\"";
    const std::string options = guide.substr(start, guide.find("\n## ", start + 1) - start);
    for (const OptionEntry& entry : kOptions) {
        if (!isNamedOption(entry) && std::string_view(entry.names) != "--") continue;
        const std::string name(primaryName(entry));
        const bool listed = options.find("`" + name + "`") != std::string::npos || options.find("`" + name + " ") != std::string::npos;
        EXPECT_TRUE(listed) << name << " has no row in the options of docs/guide.md";
    }
}

// Every entry's name reaches its own member and no other: a value given to each option in turn
// shows up where that option's entry says.
TEST(OptionTable, EachOptionFillsItsMember) {
    for (const OptionEntry& entry : kOptions) {
        if (std::holds_alternative<std::monostate>(entry.target)) continue;
        CLI::App app;
        CommandLine given, untouched;
        registerOptions(app, given);
        std::vector<std::string> words{"centroide"};
        const bool flag = std::holds_alternative<bool CommandLine::*>(entry.target);
        if (isNamedOption(entry)) words.emplace_back(primaryName(entry));
        if (!flag) words.emplace_back("valore");
        std::vector<const char*> argv;
        for (const std::string& word : words) argv.push_back(word.c_str());
        ASSERT_NO_THROW(app.parse(static_cast<int>(argv.size()), argv.data())) << entry.names;
        if (const auto* member = std::get_if<bool CommandLine::*>(&entry.target)) {
            EXPECT_TRUE(given.**member) << entry.names;
            given.** member = false;
        } else if (const auto* text = std::get_if<std::string CommandLine::*>(&entry.target)) {
            EXPECT_EQ(given.**text, "valore") << entry.names;
            given.** text = untouched.**text;
        } else if (const auto* list = std::get_if<std::vector<std::string> CommandLine::*>(&entry.target)) {
            EXPECT_EQ(given.**list, std::vector<std::string>{"valore"}) << entry.names;
            (given.**list).clear();
        }
        // Put back, the member was the only one changed.
        EXPECT_TRUE(given == untouched) << entry.names;
    }
}

TEST(OptionTable, NamesAreUniqueAndEveryListedOptionHasHelp) {
    std::set<std::string> names;
    for (std::size_t k = 0; k < std::size(kOptions); ++k) {
        const OptionEntry& entry = kOptions[k];
        EXPECT_TRUE(names.insert(std::string(primaryName(entry))).second) << entry.names;
        if (entry.listing == Listing::OwnLine) {
            EXPECT_NE(*entry.help, '\0') << entry.names;
        }
        if (entry.listing == Listing::WithPrevious) {
            // It shares the line of the one before, so it must share its section and argument too.
            ASSERT_GT(k, 0u);
            EXPECT_EQ(entry.section, kOptions[k - 1].section) << entry.names;
            EXPECT_STREQ(entry.argument, kOptions[k - 1].argument) << entry.names;
        }
        if (entry.synopsis == Synopsis::Values) {
            EXPECT_NE(*entry.values, '\0') << entry.names;
        }
        if (*entry.values != '\0') {
            EXPECT_NE(*entry.argument, '\0') << entry.names << " has values but no argument";
        }
    }
}

TEST(OptionTable, OptionsOfCsvAloneAreOptionsOfTheFieldFiles) {
    const std::vector<std::string> field = optionsFor(OptionScope::FieldFiles);
    const std::vector<std::string> csv = optionsFor(OptionScope::CsvFiles);
    std::size_t at = 0;
    for (const OptionEntry& entry : kOptions) {
        const std::string name(primaryName(entry));
        const bool listed = std::find(field.begin(), field.end(), name) != field.end();
        EXPECT_EQ(listed, entry.scope != OptionScope::AnyFile) << name;
        if (entry.scope == OptionScope::CsvFiles) {
            ASSERT_LT(at, csv.size());
            EXPECT_EQ(csv[at++], name);  // in the table's order: the first one given is the one named
        }
    }
    EXPECT_EQ(at, csv.size());
    EXPECT_FALSE(csv.empty());
    EXPECT_TRUE(optionsFor(OptionScope::AnyFile).empty());
}

}  // namespace
}  // namespace centroide
