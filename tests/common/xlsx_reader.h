#pragma once

// Reads a workbook back for the tests: minizip for the zip, libxml2 for its
// XML parts. Enough of the format to see what a writer put there: sheets by
// name, their cells (text, number, formula), hyperlinks, the frozen pane,
// the filter range, column widths and each cell's number format.

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <minizip/unzip.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gleaner::testing {

class XlsxFile {
public:
    struct Cell {
        std::string type;    // the t attribute: "inlineStr", "s", "str", "" for a number
        std::string text;    // the text, or the number as written
        bool formula = false;
        std::string format;  // the number format's code, "" for the general one
    };
    struct Sheet {
        bool found = false;
        // Row and column from 0, as the cells' references say.
        std::map<int, std::map<int, Cell>> cells;
        std::map<std::string, std::string> links; // "G2" -> target
        std::string frozenTopLeft;                // the pane's top-left cell, "" when none
        std::string frozenState;                  // "frozen" for a frozen pane
        std::string autoFilter;                   // the filter's range, "" when none
        std::map<int, double> widths;             // column from 0 -> width
        int lastRow = -1;                         // from 0

        const Cell* at(int row, int column) const
        {
            const auto r = cells.find(row);
            if (r == cells.end())
                return nullptr;
            const auto c = r->second.find(column);
            return c == r->second.end() ? nullptr : &c->second;
        }
        std::string text(int row, int column) const
        {
            const Cell* c = at(row, column);
            return c ? c->text : std::string();
        }
    };

    explicit XlsxFile(const std::string& path)
    {
        unzFile zip = unzOpen64(path.c_str());
        if (!zip)
            return;
        for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
            char name[1024];
            unz_file_info64 info;
            if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
                unzOpenCurrentFile(zip) != UNZ_OK)
                break;
            std::string bytes;
            char buffer[1 << 16];
            int n;
            while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
                bytes.append(buffer, static_cast<std::size_t>(n));
            const bool whole = n == 0 && unzCloseCurrentFile(zip) == UNZ_OK;
            if (!whole)
                break;
            m_entries[name] = std::move(bytes);
        }
        unzClose(zip);
        m_ok = m_entries.count("xl/workbook.xml") > 0;
        if (m_ok)
            readStyles();
    }

    bool ok() const { return m_ok; }
    const std::map<std::string, std::string>& entries() const { return m_entries; }
    std::optional<std::string> entry(const std::string& name) const
    {
        const auto it = m_entries.find(name);
        return it == m_entries.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

    // Whether every XML part parses.
    bool wellFormed() const
    {
        for (const auto& [name, bytes] : m_entries) {
            if (name.size() < 4 || (name.substr(name.size() - 4) != ".xml" && name.substr(name.size() - 5) != ".rels"))
                continue;
            if (!parse(bytes))
                return false;
        }
        return true;
    }

    std::vector<std::string> sheetNames() const
    {
        std::vector<std::string> out;
        for (const auto& [name, target] : sheetTargets())
            out.push_back(name);
        return out;
    }

    Sheet sheet(const std::string& wanted) const
    {
        Sheet out;
        std::string target;
        for (const auto& [name, t] : sheetTargets())
            if (name == wanted)
                target = t;
        const std::optional<std::string> bytes = entry("xl/" + target);
        if (target.empty() || !bytes)
            return out;
        const Doc doc = parse(*bytes);
        if (!doc)
            return out;
        out.found = true;
        std::map<std::string, std::string> linkIds; // ref -> r:id
        const std::vector<std::string> shared = sharedStrings();
        walk(xmlDocGetRootElement(doc.get()), [&](xmlNode* node) {
            const std::string name = localName(node);
            if (name == "pane") {
                out.frozenTopLeft = attribute(node, "topLeftCell");
                out.frozenState = attribute(node, "state");
            } else if (name == "autoFilter") {
                out.autoFilter = attribute(node, "ref");
            } else if (name == "col") {
                const int min = std::atoi(attribute(node, "min").c_str());
                const int max = std::atoi(attribute(node, "max").c_str());
                for (int c = min; c <= max; ++c)
                    out.widths[c - 1] = std::atof(attribute(node, "width").c_str());
            } else if (name == "hyperlink") {
                linkIds[attribute(node, "ref")] = attribute(node, "id");
            } else if (name == "c") {
                const auto [row, column] = position(attribute(node, "r"));
                Cell cell;
                cell.type = attribute(node, "t");
                const std::string style = attribute(node, "s");
                cell.format = style.empty() ? std::string() : formatOf(std::atoi(style.c_str()));
                for (xmlNode* child = node->children; child; child = child->next) {
                    const std::string part = localName(child);
                    if (part == "f")
                        cell.formula = true;
                    else if (part == "v")
                        cell.text = content(child);
                    else if (part == "is")
                        cell.text = content(child);
                }
                if (cell.type != "s")
                    cell.text = unescaped(cell.text);
                if (cell.type == "s" && !cell.text.empty()) {
                    const std::size_t index = static_cast<std::size_t>(std::atoi(cell.text.c_str()));
                    cell.text = index < shared.size() ? shared[index] : std::string();
                }
                out.lastRow = std::max(out.lastRow, row);
                out.cells[row][column] = std::move(cell);
            }
            return true;
        });
        const std::string rels = "xl/" + folderOf(target) + "_rels/" + fileOf(target) + ".rels";
        const std::map<std::string, std::string> targets = relationships(rels);
        for (const auto& [ref, id] : linkIds) {
            const auto it = targets.find(id);
            out.links[ref] = it == targets.end() ? std::string() : it->second;
        }
        return out;
    }

private:
    struct DocFree {
        void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
    };
    using Doc = std::unique_ptr<xmlDoc, DocFree>;

    static Doc parse(const std::string& bytes)
    {
        return Doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE));
    }

    static std::string localName(xmlNode* node)
    {
        return node && node->type == XML_ELEMENT_NODE ? reinterpret_cast<const char*>(node->name) : std::string();
    }

    static std::string attribute(xmlNode* node, const char* name)
    {
        for (xmlAttr* a = node->properties; a; a = a->next) {
            if (std::string_view(reinterpret_cast<const char*>(a->name)) != name)
                continue;
            xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
            std::string out = value ? reinterpret_cast<const char*>(value) : "";
            xmlFree(value);
            return out;
        }
        return {};
    }

    static std::string content(xmlNode* node)
    {
        xmlChar* value = xmlNodeGetContent(node);
        std::string out = value ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        return out;
    }

    // Depth first; `visit` returns whether to go into the node's children.
    template <typename Visit>
    static void walk(xmlNode* node, Visit visit)
    {
        for (; node; node = node->next) {
            if (node->type == XML_ELEMENT_NODE && visit(node))
                walk(node->children, visit);
        }
    }

    // "G12" -> (11, 6)
    static std::pair<int, int> position(const std::string& ref)
    {
        int column = 0;
        std::size_t i = 0;
        for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i)
            column = column * 26 + (ref[i] - 'A' + 1);
        return {std::atoi(ref.c_str() + i) - 1, column - 1};
    }

    static std::string folderOf(const std::string& path)
    {
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }
    static std::string fileOf(const std::string& path)
    {
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    std::map<std::string, std::string> relationships(const std::string& part) const
    {
        std::map<std::string, std::string> out;
        const std::optional<std::string> bytes = entry(part);
        const Doc doc = bytes ? parse(*bytes) : nullptr;
        if (!doc)
            return out;
        walk(xmlDocGetRootElement(doc.get()), [&](xmlNode* node) {
            if (localName(node) == "Relationship")
                out[attribute(node, "Id")] = attribute(node, "Target");
            return true;
        });
        return out;
    }

    // Texts of cells carry "_xHHHH_" for characters XML cannot: read back as
    // a spreadsheet reads them.
    static std::string unescaped(const std::string& text)
    {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && text[i + 6] == '_' &&
                text.find_first_not_of("0123456789abcdefABCDEF", i + 2) == i + 6) {
                const unsigned long code = std::strtoul(text.substr(i + 2, 4).c_str(), nullptr, 16);
                // Only what a test writes: ASCII.
                out += static_cast<char>(code);
                i += 6;
                continue;
            }
            out += text[i];
        }
        return out;
    }

    // Sheet name -> its part under xl/, in the workbook's order.
    std::vector<std::pair<std::string, std::string>> sheetTargets() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        const std::map<std::string, std::string> targets = relationships("xl/_rels/workbook.xml.rels");
        const std::optional<std::string> bytes = entry("xl/workbook.xml");
        const Doc doc = bytes ? parse(*bytes) : nullptr;
        if (!doc)
            return out;
        walk(xmlDocGetRootElement(doc.get()), [&](xmlNode* node) {
            if (localName(node) == "sheet") {
                const auto it = targets.find(attribute(node, "id"));
                out.emplace_back(attribute(node, "name"), it == targets.end() ? std::string() : it->second);
            }
            return true;
        });
        return out;
    }

    std::vector<std::string> sharedStrings() const
    {
        std::vector<std::string> out;
        const std::optional<std::string> bytes = entry("xl/sharedStrings.xml");
        const Doc doc = bytes ? parse(*bytes) : nullptr;
        if (!doc)
            return out;
        walk(xmlDocGetRootElement(doc.get()), [&](xmlNode* node) {
            if (localName(node) != "si")
                return true;
            out.push_back(unescaped(content(node)));
            return false;
        });
        return out;
    }

    void readStyles()
    {
        const std::optional<std::string> bytes = entry("xl/styles.xml");
        const Doc doc = bytes ? parse(*bytes) : nullptr;
        if (!doc)
            return;
        std::map<int, std::string> codes;
        walk(xmlDocGetRootElement(doc.get()), [&](xmlNode* node) {
            const std::string name = localName(node);
            if (name == "numFmt")
                codes[std::atoi(attribute(node, "numFmtId").c_str())] = attribute(node, "formatCode");
            if (name == "cellXfs") {
                for (xmlNode* xf = node->children; xf; xf = xf->next)
                    if (localName(xf) == "xf")
                        m_formats.push_back(std::atoi(attribute(xf, "numFmtId").c_str()));
                return false;
            }
            return true;
        });
        m_codes = std::move(codes);
    }

    std::string formatOf(int style) const
    {
        if (style < 0 || static_cast<std::size_t>(style) >= m_formats.size())
            return {};
        const auto it = m_codes.find(m_formats[static_cast<std::size_t>(style)]);
        return it == m_codes.end() ? std::string() : it->second;
    }

    std::map<std::string, std::string> m_entries;
    std::vector<int> m_formats;       // cellXfs -> numFmtId
    std::map<int, std::string> m_codes; // numFmtId -> code
    bool m_ok = false;
};

} // namespace gleaner::testing
