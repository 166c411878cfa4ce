// What the option table writes besides --help: the OPTIONS of the man page
// (mdoc) and the bash and zsh completions.
#ifndef MQX_TOOLS_MANUAL_H
#define MQX_TOOLS_MANUAL_H

#include <string>

namespace mqxtool {

// The body of the man page's OPTIONS section, one .It per option.
std::string ManPageOptions();

// The man page: the template's @OPTIONS@ line replaced by ManPageOptions().
std::string ManPage(const std::string& page);

// A bash completion script (complete -F) and a zsh one (#compdef).
std::string BashCompletion();
std::string ZshCompletion();

}  // namespace mqxtool

#endif
