// The one place where the client puts names and values into SQL text.
#pragma once

#include <QString>

// Every single quote doubled; the caller adds the enclosing quotes.
QString sqlQuote(const QString& text);

// A table or column name: unchanged when plain (letters, digits, '_', with at
// most one '.' between schema and table); otherwise each part between dots is
// quoted as an SQL identifier ("a""b").
QString sqlName(const QString& name);
