// Reading a new password for the account commands of qdlql-host and
// qdlql-storage: from stdin, or typed twice on the terminal with echo off.
#pragma once

#include <string>

namespace qdhost {

// Reads one password. From stdin (a pipe, or when from_stdin is set) it is the
// first line with its "\n" or "\r\n" taken off. On a terminal it is asked for
// twice with echo off and the two must agree; a signal that ends the program
// while echo is off (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT) restores the terminal
// first. False with a message in *error; the buffers holding a password are wiped.
bool ReadNewPassword(bool from_stdin, std::string* password, std::string* error);

// Overwrites the text's bytes before it goes.
void WipeText(std::string* text);

}  // namespace qdhost
