// Test support: DXF text written group by group, for drawings made by hand in tests.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace ostlin_test {

using Groups = std::initializer_list<std::pair<int, std::string>>;

class DxfText {
public:
    DxfText& G(int code, const std::string& value) {
        text_ += std::to_string(code) + "\n" + value + "\n";
        return *this;
    }
    DxfText& Gs(Groups groups) {
        for (const auto& [c, v] : groups) G(c, v);
        return *this;
    }
    DxfText& Gs(const std::vector<std::pair<int, std::string>>& groups) {
        for (const auto& [c, v] : groups) G(c, v);
        return *this;
    }
    DxfText& Section(const std::string& name) { return G(0, "SECTION").G(2, name); }
    DxfText& EndSection() { return G(0, "ENDSEC"); }
    DxfText& Eof() { return G(0, "EOF"); }
    // "1001 QOR_EC" and the groups after it.
    DxfText& Qor(Groups groups) { return G(1001, "QOR_EC").Gs(groups); }

    // A LINE on a layer from (x1, y1) to (x2, y2); QOR_EC data may follow with Qor().
    DxfText& Line(const std::string& handle, const std::string& layer, double x1, double y1,
                  double x2, double y2) {
        G(0, "LINE");
        if (!handle.empty()) G(5, handle);
        return G(8, layer).G(10, Num(x1)).G(20, Num(y1)).G(30, "0").G(11, Num(x2)).G(21, Num(y2)).G(31, "0");
    }
    // An INSERT; attributes follow with Attrib() and EndInsert() when `attribs`.
    DxfText& Insert(const std::string& handle, const std::string& block, bool attribs) {
        G(0, "INSERT");
        if (!handle.empty()) G(5, handle);
        G(8, "0");
        if (attribs) G(66, "1");
        return G(2, block).G(10, "0").G(20, "0").G(30, "0");
    }
    DxfText& Attrib(const std::string& handle, const std::string& tag, const std::string& value,
                    double x = 0, double y = 0) {
        G(0, "ATTRIB");
        if (!handle.empty()) G(5, handle);
        return G(8, "0").G(10, Num(x)).G(20, Num(y)).G(30, "0").G(40, "2.5").G(1, value).G(2, tag).G(70, "0");
    }
    DxfText& EndInsert() { return G(0, "SEQEND").G(8, "0"); }
    // A layer table holding the given wire-type layers (name, handle).
    DxfText& WireLayers(std::initializer_list<std::pair<std::string, std::string>> layers) {
        Section("TABLES").G(0, "TABLE").G(2, "LAYER");
        for (const auto& [name, handle] : layers) {
            G(0, "LAYER").G(5, handle).G(2, name).G(70, "0").Qor({{1000, "WIRETYPE"}});
        }
        return G(0, "ENDTAB").EndSection();
    }

    const std::string& str() const { return text_; }

    static std::string Num(double v) {
        char buf[40];
        snprintf(buf, sizeof buf, "%.10g", v);
        return buf;
    }

private:
    std::string text_;
};

}  // namespace ostlin_test
