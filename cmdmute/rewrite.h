// cmdmute's whole run: the command line, the rewrite and the replacement of
// the command file. Returns the exit status.
#pragma once

namespace cmdmute {

int main_routine(int argc, char** argv);

}  // namespace cmdmute
