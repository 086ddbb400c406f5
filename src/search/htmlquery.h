#pragma once

// XPath over a result page: the page's HTML (code page 936, as the browser
// gives it) parsed by libxml2's forgiving HTML parser.

#include "support/text.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gleaner {

class HtmlQuery final {
public:
    explicit HtmlQuery(std::string_view cp936Html);
    ~HtmlQuery();
    HtmlQuery(const HtmlQuery&) = delete;
    HtmlQuery& operator=(const HtmlQuery&) = delete;

    // For every node `selector` (UTF-8 XPath) selects, in document order, the
    // first non-empty string that one of `values` gives, tried in order, each
    // evaluated with that node as context. Strings are code page 936;
    // characters it cannot hold stay as UTF-8 percent escapes. A node for
    // which no value gives anything is left out; an expression that does not
    // compile selects nothing.
    std::vector<Text> strings(const std::string& selector, const std::vector<std::string>& values) const;

    // Whether `expression` selects at least one node (or is a true boolean).
    bool matches(const std::string& expression) const;

private:
    struct Document;
    std::unique_ptr<Document> m_doc;
};

// Whether `expression` is an XPath expression libxml2 compiles.
bool isValidXPath(const std::string& expression);

} // namespace gleaner
