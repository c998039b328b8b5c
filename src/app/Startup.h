#pragma once
// What main() hands to Qt. The program reads no command-line argument, and Qt's
// own options (-reverse, -qwindowtitle, -style, ...) are arguments too: Qt gets
// the program name alone.

namespace vorlix {

struct TQtArguments {
    explicit TQtArguments(char* programName) : Argv{programName, nullptr} {}
    int Argc = 1;
    char* Argv[2];
};

// Names the application "Vorlix". No display name is set: Qt would append it to
// every window title, and the titles are exactly the windows' captions.
void SetApplicationTitle();

} // namespace vorlix
