#include "search/htmlquery.h"

#include "support/codepage.h"

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

namespace gleaner {

namespace {

struct XPathDeleter {
    void operator()(xmlXPathCompExpr* e) const noexcept { xmlXPathFreeCompExpr(e); }
    void operator()(xmlXPathObject* o) const noexcept { xmlXPathFreeObject(o); }
    void operator()(xmlXPathContext* c) const noexcept { xmlXPathFreeContext(c); }
};

template <typename T>
using XPathPtr = std::unique_ptr<T, XPathDeleter>;

void ignoreGenericError(void*, const char*, ...) {}
void ignoreStructuredError(void*, xmlErrorPtr) {}

// libxml2 reports parse and XPath errors through a global handler; pages are
// full of small faults and the messages would only fill the terminal.
void quietLibxml()
{
    static const bool done = [] {
        xmlInitParser();
        xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
        xmlSetStructuredErrorFunc(nullptr, ignoreStructuredError);
        return true;
    }();
    (void)done;
}

XPathPtr<xmlXPathCompExpr> compile(const std::string& expression)
{
    quietLibxml();
    return XPathPtr<xmlXPathCompExpr>(xmlXPathCompile(reinterpret_cast<const xmlChar*>(expression.c_str())));
}

std::string stringOf(const xmlXPathObject* result)
{
    if (!result)
        return {};
    if (result->type == XPATH_STRING)
        return result->stringval ? reinterpret_cast<const char*>(result->stringval) : "";
    if (result->type != XPATH_NODESET || !result->nodesetval || result->nodesetval->nodeNr == 0)
        return {};
    xmlChar* content = xmlNodeGetContent(result->nodesetval->nodeTab[0]);
    std::string out = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return out;
}

std::string_view trimmed(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

struct HtmlQuery::Document {
    htmlDocPtr doc = nullptr;
    XPathPtr<xmlXPathContext> context;
    ~Document()
    {
        context.reset();
        if (doc)
            xmlFreeDoc(doc);
    }
};

HtmlQuery::HtmlQuery(std::string_view cp936Html) : m_doc(std::make_unique<Document>())
{
    quietLibxml();
    const std::string utf8 = cp936ToUtf8(cp936Html);
    if (utf8.empty())
        return;
    m_doc->doc = htmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                                HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                    HTML_PARSE_COMPACT);
    if (m_doc->doc)
        m_doc->context.reset(xmlXPathNewContext(m_doc->doc));
}

HtmlQuery::~HtmlQuery() = default;

std::vector<Text> HtmlQuery::strings(const std::string& selector, const std::vector<std::string>& values) const
{
    std::vector<Text> out;
    xmlXPathContext* context = m_doc->context.get();
    const XPathPtr<xmlXPathCompExpr> select = compile(selector);
    if (!context || !select)
        return out;
    std::vector<XPathPtr<xmlXPathCompExpr>> compiled;
    for (const std::string& v : values)
        compiled.push_back(compile(v));

    context->node = xmlDocGetRootElement(m_doc->doc);
    const XPathPtr<xmlXPathObject> nodes(xmlXPathCompiledEval(select.get(), context));
    if (!nodes || nodes->type != XPATH_NODESET || !nodes->nodesetval)
        return out;
    for (int i = 0; i < nodes->nodesetval->nodeNr; ++i) {
        xmlNode* node = nodes->nodesetval->nodeTab[i];
        for (const auto& value : compiled) {
            if (!value)
                continue;
            context->node = node;
            const XPathPtr<xmlXPathObject> result(xmlXPathCompiledEval(value.get(), context));
            const std::string text = stringOf(result.get());
            const std::string_view s = trimmed(text);
            if (!s.empty()) {
                out.push_back(utf8ToCp936(s, Unmappable::PercentEncode));
                break;
            }
        }
    }
    return out;
}

bool HtmlQuery::matches(const std::string& expression) const
{
    xmlXPathContext* context = m_doc->context.get();
    const XPathPtr<xmlXPathCompExpr> compiled = compile(expression);
    if (!context || !compiled)
        return false;
    context->node = xmlDocGetRootElement(m_doc->doc);
    const XPathPtr<xmlXPathObject> result(xmlXPathCompiledEval(compiled.get(), context));
    return result && xmlXPathCastToBoolean(result.get()) != 0;
}

bool isValidXPath(const std::string& expression) { return compile(expression) != nullptr; }

} // namespace gleaner
