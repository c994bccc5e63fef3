#pragma once
// A command line the option library refused, said in the program's words: which option or
// argument, and for a mistyped option the one most likely meant.

#include <string>
#include <string_view>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace centroide {

/// The option of kOptions a mistyped one most likely meant ("--weigth", "-weight",
/// "--Format=csv"), or "": one edit away for a name of three letters or more, two for six or
/// more, never a name of one letter for another, and never the name typed itself.
std::string meantOption(std::string_view typed);

/// The option library's refusal of the command line given to `app` in the program's words,
/// naming the option or the argument ("opzione sconosciuta: --weigth; forse si intendeva
/// --weight?", "--step vuole un valore"), every text from the command line escaped.
std::string usageProblem(const CLI::App& app, const CLI::ParseError& failure);

}  // namespace centroide
