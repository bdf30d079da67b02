/*
 * Splits a scenario line into words and joins words back into a line. The two must agree on
 * quoting: what splitWords treats specially, joinWords has to quote or escape.
 */
#include "Words.h"

namespace ostra::sim {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A backslash alone needs no quotes, since splitWords takes it literally outside them.
bool needsQuotes(const std::string& word) {
  if (word.empty()) return true;
  for (char c : word) {
    if (isBlank(c) || c == '"' || c == '#') return true;
  }
  return false;
}

}  // namespace

bool splitWords(std::string_view line, std::vector<std::string>& words, std::string& error) {
  words.clear();
  size_t i = 0;
  while (true) {
    while (i < line.size() && isBlank(line[i])) ++i;
    // A blank or comment-only line succeeds with no words.
    if (i == line.size() || line[i] == '#') return true;
    std::string word;
    if (line[i] == '"') {
      const size_t opening = i++;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // Before any other character the backslash is kept, so "a\b" in quotes still holds three
        // characters.
        if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
          word += line[i++];
        } else {
          word += c;
        }
      }
      if (!closed) {
        error = "the quote in column " + std::to_string(opening + 1) + " is not closed";
        return false;
      }
      if (i < line.size() && !isBlank(line[i]) && line[i] != '#') {
        // `i` is already past the closing quote, so as a column counted from 1 it names the quote
        // itself.
        error = "a blank must follow the closing quote in column " + std::to_string(i);
        return false;
      }
    } else {
      while (i < line.size() && !isBlank(line[i]) && line[i] != '#') {
        if (line[i] == '"') {
          error = "a quote in the middle of a word, column " + std::to_string(i + 1);
          return false;
        }
        word += line[i++];
      }
    }
    words.push_back(std::move(word));
  }
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    // An empty first word has already put its two quotes into `line`, so the separator is not lost
    // after it.
    if (!line.empty()) line += ' ';
    if (!needsQuotes(word)) {
      line += word;
      continue;
    }
    line += '"';
    for (char c : word) {
      if (c == '"' || c == '\\') line += '\\';
      line += c;
    }
    line += '"';
  }
  return line;
}

}  // namespace ostra::sim
