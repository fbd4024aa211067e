#pragma once

#include <QString>

// Text from outside the server (a client's path or user name) as it may appear inside a
// log line or an error text: every control character, and the Unicode line and paragraph
// separators, written as a visible escape ("\n", "\r", "\t", "\x1b", "\u2028"), so
// that such text can never start a line of its own or move the cursor of a console that
// shows the log. Everything else passes unchanged.
QString VelPrintable(const QString& outsideText);
