// The man page's OPTIONS and the shell completions, from the option table.
#include "manual.h"

#include <cstring>
#include <sstream>
#include <vector>

#include "options.h"

namespace mqxtool {
namespace {

// Builds three texts from the option table: the mdoc list of options, a bash completion script and
// a zsh one. The three writers walk OptionTable() row by row and share no state, so they can be
// called in any order. Lines and Words split a row's help text and its completion words; Roff,
// Flag and ZshDescription then escape them for the syntax they go into. ManPageOptions also reads
// structure out of the help text: IsItem recognises its value lists by their spacing, so the
// layout of a help string decides the markup.
std::vector<std::string> Lines(const char* text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Splits at any run of white space. A null text gives no words, which lets rows without completion
// words be passed in directly; Lines has no such guard and needs a real string.
std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  std::istringstream in(text ? text : "");
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Text as mdoc takes it: backslashes escaped, no line starting with a dot.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      // In roff \e prints a backslash, where a bare one would start an escape sequence.
      out += "\\e";
    } else {
      out += c;
    }
  }
  // A quote in the first column starts a roff request just as a dot does. The zero-width \& in
  // front makes the line plain text.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// A name for mdoc's Fl: its dashes escaped.
std::string Flag(const std::string& name) {
  std::string out;
  for (char c : name) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// A help line that starts a list of values: "word" then two spaces or more.
bool IsItem(const std::string& line, std::string* word, std::string* text) {
  // The first double space ends the word, and the next test wants no single space before it. "fs
  // Floyd-Steinberg" is an item with the word "fs"; "0 to 1, for fs" is not, and neither is an
  // indented line, which continues the item above.
  const size_t end = line.find("  ");
  if (line.empty() || line[0] == ' ' || end == std::string::npos) return false;
  if (line.find(' ') != end) return false;
  *word = line.substr(0, end);
  *text = line.substr(line.find_first_not_of(' ', end));
  return true;
}

// The longest value word of a help text's list, for the list's indent.
std::string LongestItem(const std::vector<std::string>& lines) {
  std::string longest, word, text;
  for (const std::string& line : lines) {
    if (IsItem(line, &word, &text) && word.size() > longest.size()) longest = word;
  }
  return longest;
}

// zsh's description of an option: its first help line, without the brackets
// and quotes that its syntax takes for itself.
std::string ZshDescription(const OptionEntry& option) {
  // The help text must have at least one line, as front() of an empty vector is undefined.
  std::string text = Lines(option.help).front();
  std::string out;
  for (char c : text) {
    if (c == '[' || c == ']') {
      out += '\\';
      out += c;
    } else if (c == '\'') {
      // Closes the single-quoted shell string, adds an escaped quote and opens the string again,
      // because ZshCompletion puts the description between single quotes.
      out += "'\\''";
    } else if (c == ':') {
      out += "\\:";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string ManPageOptions() {
  std::string out = ".Bl -tag -width Ds\n";
  for (const OptionEntry& option : OptionTable()) {
    std::string head = ".It ";
    const std::string value =
        option.valueName ? std::string(" Ar ") + Flag(option.valueName) : std::string();
    // The value is named after both spellings, giving ".It Fl o Ar FILE , Fl \-output Ar FILE". Fl
    // prints one dash itself, so the long name brings just its second one.
    if (option.shortName) head += std::string("Fl ") + option.shortName + value + " , ";
    head += "Fl \\-" + Flag(option.longName) + value;
    out += head + "\n";
    bool inList = false;
    const std::vector<std::string> lines = Lines(option.help);
    for (const std::string& line : lines) {
      std::string word, text;
      if (IsItem(line, &word, &text)) {
        // The first item opens a nested list; LongestItem looks at the whole help text because the
        // width must be known before the items follow.
        if (!inList) out += ".Bl -tag -width " + LongestItem(lines) + " -compact\n";
        inList = true;
        out += ".It Cm " + Roff(word) + "\n" + Roff(text) + "\n";
        continue;
      }
      // On a blank line the search finds nothing and returns npos; the minimum turns that into the
      // line's length, so the result is empty and the line is skipped.
      const std::string trimmed = line.substr(std::min(line.size(), line.find_first_not_of(' ')));
      if (trimmed.empty()) continue;
      // Inside a list an indented line belongs to the item above it, while one that starts in the
      // first column is ordinary text again and must close the list first.
      if (inList && line[0] != ' ') {
        out += ".El\n";
        inList = false;
      }
      out += Roff(trimmed) + "\n";
    }
    // A help text that ends with its list, such as that of --dither, has no later line to close
    // it.
    if (inList) out += ".El\n";
  }
  return out + ".El\n";
}

std::string ManPage(const std::string& page) {
  const std::string mark = "@OPTIONS@\n";
  const size_t at = page.find(mark);
  // A template without the mark comes back unchanged, with no error. Where the mark occurs more
  // than once, the first one is replaced.
  if (at == std::string::npos) return page;
  return page.substr(0, at) + ManPageOptions() + page.substr(at + mark.size());
}

std::string BashCompletion() {
  std::string out =
      "# bash completion for mqxreduce, written by the build from its option table.\n"
      "_mqxreduce() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  COMPREPLY=()\n"
      "  case $prev in\n";
  std::string flags;
  for (const OptionEntry& option : OptionTable()) {
    std::string names = std::string("--") + option.longName;
    // Joined with a bar, the two spellings form one case pattern, such as -o|--output.
    if (option.shortName) names = std::string("-") + option.shortName + "|" + names;
    flags += (flags.empty() ? "" : " ") + std::string("--") + option.longName;
    if (option.shortName) flags += std::string(" -") + option.shortName;
    if (option.valueName == nullptr) continue;
    std::string words, reply;
    for (const std::string& word : Words(option.completes)) {
      if (word == "<file>") {
        reply += " $(compgen -f -- \"$cur\")";
      } else if (word == "<dir>") {
        reply += " $(compgen -d -- \"$cur\")";
      } else {
        words += (words.empty() ? "" : " ") + word;
      }
    }
    if (!words.empty()) reply = " $(compgen -W \"" + words + "\" -- \"$cur\")" + reply;
    // A value option without completion words, such as --jobs, still gets a branch: the empty
    // reply and the return keep the flags and file names below from being offered as its value.
    out += "    " + names + ")\n      COMPREPLY=(" + reply + " )\n      return ;;\n";
  }
  out +=
      "  esac\n"
      "  if [[ $cur == -* ]]; then\n"
      "    COMPREPLY=( $(compgen -W \"" +
      flags +
      "\" -- \"$cur\") )\n"
      "  else\n"
      "    COMPREPLY=( $(compgen -f -- \"$cur\") )\n"
      "  fi\n"
      "}\n"
      "complete -o filenames -F _mqxreduce mqxreduce\n";
  return out;
}

std::string ZshCompletion() {
  std::string out =
      "#compdef mqxreduce\n"
      "# zsh completion for mqxreduce, written by the build from its option table.\n"
      "_arguments -s -S \\\n";
  for (const OptionEntry& option : OptionTable()) {
    std::string action;
    if (option.valueName != nullptr) {
      std::string words;
      bool files = false, dirs = false;
      for (const std::string& word : Words(option.completes)) {
        if (word == "<file>") {
          files = true;
        } else if (word == "<dir>") {
          dirs = true;
        } else {
          words += (words.empty() ? "" : " ") + word;
        }
      }
      action = dirs ? "_files -/" : files ? "_files" : "";
      if (!words.empty()) {
        action = files ? "{_alternative 'words\\:name\\:(" + words + ")' 'files\\:file\\:_files'}"
                       : "(" + words + ")";
      }
      action = ":" + std::string(option.valueName) + ":" + action;
    }
    const std::string zshSpec = "[" + ZshDescription(option) + "]" + action;
    const std::string longForm =
        std::string("--") + option.longName + (option.valueName ? "=" : "");
    if (option.shortName) {
      // The list in parentheses stops zsh from offering one spelling after the other. The braces
      // stand outside the quotes so that the shell expands them into two specs, one for -c and one
      // for --colors=.
      out += std::string("  '(-") + option.shortName + " --" + option.longName + ")'{-" +
             option.shortName + "," + longForm + "}'" + zshSpec + "' \\\n";
    } else {
      out += "  '" + longForm + zshSpec + "' \\\n";
    }
  }
  return out + "  '*:INPUT:_files'\n";
}

}  // namespace mqxtool
