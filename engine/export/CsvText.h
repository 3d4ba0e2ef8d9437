#pragma once

#include <string>
#include <string_view>

// Comma-separated values as RFC 4180 writes them: fields separated by commas,
// records ended by CR LF, and a field that holds a comma, a double quote, CR
// or LF enclosed in double quotes with each double quote doubled.  Texts are
// written as they are given (UTF-8 here); nothing is trimmed or translated.

// Appends field to out, quoted when it must be.
void AppendCsvField(std::string& out, std::string_view field);
// Appends the fields of one record, comma-separated, and the CR LF that ends it.
void AppendCsvRecord(std::string& out, std::initializer_list<std::string_view> fields);
