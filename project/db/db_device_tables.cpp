// The device tables of the project-database writer: [FILETIME], wire numbers, terminals,
// signals, components, panel components and terminals, pins, pin lists, switch positions,
// conduits, panel levels and PLC connections.
#include <algorithm>
#include <set>
#include <utility>

#include "libs/fenwold/ut_file.h"
#include "platform/win/crt.h"
#include "platform/win/format.h"
#include "project/db/db_row.h"
#include "project/db/db_writer.h"

using namespace qor_db;

namespace {

const auto kDesc = NumberedNames<3>(L"[DESC", L"]");
const auto kRating = NumberedNames<12>(L"[RATING", L"]");
const auto kPos = NumberedNames<12>(L"[POS", L"]");
// WriteWireNumbers indexes these names with the position of a user value, so there must be at
// least as many names as a record has values.
const auto kUser = NumberedNames<10>(L"[W", L"USER]", true);
// Matched by position with the descs of a PLC connection; a sixth description would need a sixth
// name here.
const std::array<std::wstring, 5> kPlcDesc = {L"[DESCA]", L"[DESCB]", L"[DESCC]", L"[DESCD]",
                                              L"[DESCE]"};

// Keeps the level numbers below the jumper numbers: with kFirstLevel 400, levels take 401 to 499
// and jumpers start at 501.
constexpr int kMaxLevels = 99;
constexpr int kFirstLevel = 400;
constexpr int kFirstJumper = 501;

// The two characters after the first of an upper-cased block name ("HW0X" gives "W0").
std::wstring middleOf(const std::wstring& block) {
    // A name of fewer than three characters gives an empty string, which matches none of the codes
    // it is compared with. Without the test, substr(1, 2) would throw on an empty name.
    return block.size() >= 3 ? block.substr(1, 2) : std::wstring();
}

// The record's own category wins; otherwise the block name decides, and it must already be
// upper-cased. "HC01" has the middle "C0" and gives J, while "PLCIO1" has the middle "LC", passes
// the first two tests and gives P.
std::wstring componentCategory(const std::wstring& category, const std::wstring& block) {
    if (!category.empty()) return category;
    const std::wstring middle = middleOf(block);
    if (middle == L"W0") return L"C";
    if (middle == L"C0" || middle == L"CN") return L"J";
    // compare accepts a name shorter than five characters and simply finds it unequal.
    if (block.compare(0, 5, L"PLCIO") == 0) return L"P";
    return {};
}

// Differs from componentCategory in that kind 1 gives N before the block name is looked at, and
// that a PLCIO name gets no category. It too expects an upper-cased name.
std::wstring panelCategory(int kindValue, const std::wstring& block) {
    if (kindValue == 1) return L"N";
    const std::wstring middle = middleOf(block);
    if (middle == L"W0") return L"C";
    if (middle == L"C0" || middle == L"CN") return L"J";
    return {};
}

// Maps 1 to 4 to a letter, so 2 gives D. Other codes give an empty text and the signal's row is
// still written. The results are literals, so the pointer stays valid.
const wchar_t* signalType(int code) {
    switch (code) {
        case 1:
            return L"S";
        case 2:
            return L"D";
        case 3:
            return L"A";
        case 4:
            return L"B";
        default:
            return L"";
    }
}

}  // namespace

// Updates the drawing's row, found by its index in [DWGIX], or inserts it when there is none. The
// other tables here are instead cleared and filled again.
bool QorPrDbWriter::WriteFileTime() {
    QorOleDbDDLCommand c;
    c.SetConnection(connection_);
    c.SetTable(L"[FILETIME]");
    c.AddSearchCol(L"[DWGIX]", L"'%ld'", dwgIx_);
    c.EmptyAsNull(true);
    // Hides the writer's own Text for the rest of this method, because that one is used with
    // insert commands and this row goes through a DDL command.
    auto Text = [](QorOleDbDDLCommand& c, const wchar_t* column, const std::wstring& value) {
        c.AddColumn(column, L"'%s'", value.c_str());
    };
    // The time stamp is read from the file at the moment this row is put together, not when the
    // model was loaded.
    Text(c, L"[STAMP]", FormatStamp(QorUtFile::GetTimestamp(path_)));
    Text(c, L"[DWGNAME]", QorUtFile::WinToLisp(path_, true));
    Text(c, L"[SH]", Truncate(titleBlock_.sheet, 12));
    Text(c, L"[SHDWGNAM]", Truncate(titleBlock_.sheetDwgName, 40));
    Text(c, L"[IEC_P]", Truncate(titleBlock_.iecProject, 16));
    Text(c, L"[IEC_I]", Truncate(titleBlock_.iecInstallation, 255));
    Text(c, L"[IEC_L]", Truncate(titleBlock_.iecLocation, 255));
    Text(c, L"[ALTXREFFMT]", Truncate(titleBlock_.altXrefFormat, 16));
    Text(c, L"[XQLEV]", Truncate(panelBlock_.level, 128));
    Text(c, L"[PNL_X]", Truncate(panelBlock_.x, 18));
    Text(c, L"[PNL_Y]", Truncate(panelBlock_.y, 18));
    Text(c, L"[PNL_Z]", Truncate(panelBlock_.z, 18));
    // The handle is stored behind a prefix: 1A2B becomes h=1A2B. An empty handle still gives the
    // text "h=", so this column never receives an empty value.
    c.AddColumn(L"[XQ_M_HDL]", L"'h=%s'", titleBlock_.hdl.c_str());
    if (c.UpdateInsert()) return true;
    // The command ends with this method, so its message is kept in the writer for later.
    errorText_ = c.GetErrorInfo(true);
    return false;
}

// Writes one row for every name and value pair, attributes before properties. The caller has
// already opened the table and set the [ISCMP] key on the command. Two empty lists write nothing
// and count as success; the first failed insert ends the work.
bool QorPrDbWriter::Write3dRows(QorOleDbInsertCommand& c, const QorEcObject& record,
                                const std::wstring& nodHdl, const QorEcPairs& attPairs,
                                const QorEcPairs& propPairs) {
    for (const QorEcPairs* pairs : {&attPairs, &propPairs}) {
        for (const auto& [name, value] : *pairs) {
            Handle(c, L"[HDL]", record.hdl);
            Text(c, L"[NAME]", name);
            Text(c, L"[VALUE]", value);
            HandleOrNull(c, L"[NODHDL]", nodHdl);
            // The list is recognised by its address, not its content, so the same object must not
            // be passed for both parameters.
            Text(c, L"[ISATT]", pairs == &attPairs ? L"1" : L"0");
            if (!InsertRow(c)) return false;
        }
    }
    return true;
}

// Fills [WNUM] and the part of [ZRLCOMP] that belongs to wire numbers. That second table is shared
// with WriteComponents: rows with [ISCMP] 0 come from here, rows with 1 from there, and each
// method deletes only its own kind, so their order does not matter.
bool QorPrDbWriter::WriteWireNumbers() {
    if (!DeleteRows(L"[WNUM]") || !DeleteRows(L"[ZRLCOMP]", L"[ISCMP]", 0)) return false;
    QorOleDbInsertCommand c, zrl;
    StartTable(c, L"[WNUM]");
    StartTable(zrl, L"[ZRLCOMP]");
    // Set once for the whole walk; Write3dRows does not know whose rows it writes.
    zrl.AddKey(L"[ISCMP]", L"0");
    bool userWritten = false;  // a user value has been written in this table
    return ForEachRecord<QorEcWireNo>(kEcWireNumbers, [&](QorEcWireNo& r) {
        Text(c, L"[WIRENO]", r.wireno);
        Handle(c, L"[HDL]", r.hdl);
        for (size_t i = 0; i < r.user.size(); ++i) {
            // Empty user values are left out until the first filled one in the whole table, and
            // from then on empty ones are written too. If the first record holds "", "x", "", its
            // first value is skipped and the other two are written; the next record writes all of
            // its values.
            if (!userWritten && r.user[i].empty()) continue;
            userWritten = true;
            Text(c, kUser[i], r.user[i]);
        }
        Int(c, L"[FLAGS]", r.flags);
        if (!InsertRow(c)) return false;
        if (r.attPairs.empty() && r.propPairs.empty()) return true;
        return Write3dRows(zrl, r, r.nodHdl, r.attPairs, r.propPairs);
    });
}

// Adds one row per level below a terminal whose own row has just been inserted with the same
// command. The xqType pointer selects the layout: [TERMS] passes it and gets [XQTYPE], while
// [PNLTERM] passes null and gets [FLAGS] and, if not empty, [CATEGORY]. A terminal with three
// levels gets [PAR1_CHLD2] 401, 402 and 403.
bool QorPrDbWriter::WriteLevelRows(QorOleDbInsertCommand& c, const wchar_t* table,
                                   const QorEcObject& record, const QorEcTerminalParts& parts,
                                   const std::wstring& tag, const std::wstring& inst,
                                   const std::wstring& loc, const std::wstring& hdlPtr,
                                   const std::wstring& linkTerm, const std::wstring* xqType,
                                   const std::wstring* category, int flags) {
    const int levels = std::min(parts.totalLevels(), kMaxLevels);
    for (int level = 1; level <= levels; ++level) {
        Text(c, L"[TAGSTRIP]", tag);
        Text(c, L"[INST]", inst);
        Text(c, L"[LOC]", loc);
        Int(c, L"[PAR1_CHLD2]", kFirstLevel + level);
        Handle(c, L"[HDL]", record.hdl);
        HandleOrNull(c, L"[HDLPTR]", hdlPtr);
        Text(c, L"[LINKTERM]", linkTerm);
        if (xqType) {
            Text(c, L"[XQTYPE]", *xqType);
        } else {
            if (category && !category->empty()) Text(c, L"[CATEGORY]", *category);
            Int(c, L"[FLAGS]", flags);
        }
        // Levels count from 1 and the list from 0. The total may exceed the list: with a total of
        // 3 and two entries, the third row holds just the shared columns.
        if (size_t(level) <= parts.levels.size()) {
            for (const auto& [name, value] : parts.levels[size_t(level) - 1]) {
                // The attribute name comes from the drawing, so it is checked against the table
                // first. A negative answer ends the write as a failure, 0 skips this attribute,
                // and a positive one lets it be used as a column name.
                const int known = CheckDrawingColumn(table, name);
                if (known < 0) return false;
                if (known > 0) Text(c, L"[" + name + L"]", value);
            }
        }
        if (!InsertRow(c)) return false;
    }
    return true;
}

// Adds one row per jumper, repeating the terminal's identity from shared and taking the part data
// from the jumper itself. As with the level rows, a null xqType means the panel table.
bool QorPrDbWriter::WriteJumperRows(QorOleDbInsertCommand& c, const QorEcObject& record,
                                    const QorEcTerminalParts& parts, const JumperShared& shared) {
    // Starts again for every terminal, so two jumpers get 501 and 502 whichever terminal they
    // belong to. The handle is needed to tell them apart across terminals.
    int number = kFirstJumper;
    for (const QorEcJumper& j : parts.jumpers) {
        Text(c, L"[TAGSTRIP]", shared.tag);
        Text(c, L"[INST]", shared.inst);
        Text(c, L"[LOC]", shared.loc);
        Handle(c, L"[HDL]", record.hdl);
        Text(c, L"[TERM]", shared.term);
        Text(c, L"[WIRENO]", shared.wireno);
        Text(c, L"[REF]", shared.ref);
        if (shared.xqType)
            Text(c, L"[XQTYPE]", *shared.xqType);
        else
            Int(c, L"[FLAGS]", shared.flags);
        Int(c, L"[PAR1_CHLD2]", number++);
        Text(c, L"[MFG]", j.mfg);
        Text(c, L"[CAT]", j.cat);
        Text(c, L"[ASSYCODE]", j.assycode);
        Text(c, L"[CNT]", j.cnt);
        Text(c, L"[ITEM]", j.item);
        Text(c, L"[JUMPER_ID]", j.id);
        Text(c, L"[XQBLKNAM]", j.xqblknam);
        Text(c, L"[ISINTJUMP]", j.isIntJump);
        // The level number is written for jumpers of [TERMS] and left out for those of [PNLTERM].
        if (!shared.xqType) Text(c, L"[LNUMBER]", j.lnumber);
        if (!InsertRow(c)) return false;
    }
    return true;
}

// Writes a terminal's own row first, then its level rows, then its jumper rows, all through one
// command into [TERMS]. A failure at any of the three steps makes the callback return false.
bool QorPrDbWriter::WriteTerminals() {
    if (!DeleteRows(L"[TERMS]")) return false;
    QorOleDbInsertCommand c;
    StartTable(c, L"[TERMS]");
    return ForEachRecord<QorEcTerminal>(kEcTerminals, [&](QorEcTerminal& r) {
        // Worked out once and passed on, so that level and jumper rows carry the same [TAGSTRIP]
        // as their terminal.
        const std::wstring tag = TagA(r.tag, r.ownTag, r.inst, r.loc);
        Text(c, L"[TAGSTRIP]", tag);
        Text(c, L"[TERM]", r.term);
        Text(c, L"[WIRENO]", r.wireno);
        Text(c, L"[INST]", r.inst);
        Text(c, L"[LOC]", r.loc);
        Text(c, L"[REF]", r.ref);
        Text(c, L"[MFG]", r.mfg);
        Text(c, L"[CAT]", r.cat);
        Text(c, L"[ASSYCODE]", r.assycode);
        Text(c, L"[BLOCK]", r.block);
        Handle(c, L"[HDL]", r.hdl);
        Int(c, L"[PAR1_CHLD2]", r.par1Chld2);
        Text(c, L"[CNT]", r.cnt);
        Text(c, L"[UM]", r.um);
        Text(c, L"[XQBLKNAM]", r.xqblknam);
        Text(c, L"[ITEM]", r.item);
        Numbered(c, kDesc, r.desc);
        Numbered(c, kRating, r.rating);
        Text(c, L"[STRIPSEQ]", r.stripseq);
        Int(c, L"[TERMFLAG]", r.termFlag);
        Text(c, L"[LINKTERM]", r.linkterm);
        Text(c, L"[WIRESEQ2]", r.wireseq2);
        Text(c, L"[XQTYPE]", r.xqtype);
        Text(c, L"[LNUMBER]", r.lnumber);
        Text(c, L"[LTOTAL]", r.ltotal);
        HandleOrNull(c, L"[HDLPTR]", r.hdlPtr);
        if (!InsertRow(c)) return false;
        // The record is passed twice because it serves both as the object that has the handle and
        // as the holder of the levels.
        if (r.isMultiLevel() && !WriteLevelRows(c, L"[TERMS]", r, r, tag, r.inst, r.loc, r.hdlPtr,
                                                r.linkterm, &r.xqtype, nullptr, 0)) {
            return false;
        }
        if (r.hasJumpers()) {
            // The 0 for the flags is never written, since a non-null xqType makes WriteJumperRows
            // choose [XQTYPE] instead.
            const JumperShared shared{tag, r.inst, r.loc, r.term, r.wireno, r.ref, &r.xqtype, 0};
            if (!WriteJumperRows(c, r, r, shared)) return false;
        }
        return true;
    });
}

// One row per signal, with the numeric type turned into its letter by signalType.
bool QorPrDbWriter::WriteSignals() {
    if (!DeleteRows(L"[SIG]")) return false;
    QorOleDbInsertCommand c;
    StartTable(c, L"[SIG]");
    return ForEachRecord<QorEcSig>(kEcSignals, [&](QorEcSig& r) {
        Text(c, L"[WIRENO]", r.wireno);
        Text(c, L"[SIGCODE]", r.sigcode);
        Text(c, L"[REF]", r.ref);
        Text(c, L"[TYP]", signalType(r.typeCode));
        Handle(c, L"[HDL]", r.hdl);
        Text(c, L"[ATTPROMPT]", r.attprompt);
        Text(c, L"[DESC1]", r.desc1);
        return InsertRow(c);
    });
}

// Fills [COMP] and, for records with attribute or property pairs, the [ISCMP] 1 rows of [ZRLCOMP].
// The component's row goes in before its pairs, and a record without pairs adds nothing to the
// second table.
bool QorPrDbWriter::WriteComponents() {
    if (!DeleteRows(L"[COMP]") || !DeleteRows(L"[ZRLCOMP]", L"[ISCMP]", 1)) return false;
    QorOleDbInsertCommand c, zrl;
    StartTable(c, L"[COMP]");
    StartTable(zrl, L"[ZRLCOMP]");
    zrl.AddKey(L"[ISCMP]", L"1");
    return ForEachRecord<QorEcComponent>(kEcComponents, [&](QorEcComponent& r) {
        // Needed before componentCategory, whose comparisons are case-sensitive; [BLOCK] receives
        // the upper-cased name as well.
        r.block = win::ToUpper(r.block);
        bool parsed = false;
        const std::wstring tag = TagA(r.tag, r.ownTag, r.inst, r.loc, &parsed);
        // The tag is recorded under the handle only when TagA reports it as parsed. Without a
        // handle table this step is skipped and the rows are the same.
        if (parsed && handleTable_) handleTable_->Set(r.hdl, tag);
        Int(c, L"[PAR1_CHLD2]", r.par1Chld2);
        Text(c, L"[FAMILY]", r.family);
        Text(c, L"[TAGNAME]", tag);
        Numbered(c, kDesc, r.desc);
        Text(c, L"[REF]", r.ref);
        Text(c, L"[MFG]", r.mfg);
        Text(c, L"[CAT]", r.cat);
        Text(c, L"[ASSYCODE]", r.assycode);
        Text(c, L"[MAXNO]", r.maxno);
        Text(c, L"[MAXNC]", r.maxnc);
        Text(c, L"[MAXNONC]", r.maxnonc);
        Text(c, L"[CONTACT]", r.contact);
        Text(c, L"[INST]", r.inst);
        Text(c, L"[LOC]", r.loc);
        Numbered(c, kRating, r.rating);
        Text(c, L"[BLOCK]", r.block);
        Handle(c, L"[HDL]", r.hdl);
        Text(c, L"[CATEGORY]", componentCategory(r.category, r.block));
        Text(c, L"[CNT]", r.cnt);
        Text(c, L"[UM]", r.um);
        Text(c, L"[XQBLKNAM]", r.xqblknam);
        Text(c, L"[ITEM]", r.item);
        Text(c, L"[MAXTYPE4]", r.maxtype4);
        Text(c, L"[XQTAGALT]", r.xqtagalt);
        Text(c, L"[XQTYPE]", r.xqtype);
        Text(c, L"[XREFFLAG]", r.xrefflag);
        Text(c, L"[COILPINS]", r.coilpins);
        Int(c, L"[FLAGS]", r.flags);
        if (!InsertRow(c)) return false;
        if (r.attPairs.empty() && r.propPairs.empty()) return true;
        return Write3dRows(zrl, r, r.nodHdl, r.attPairs, r.propPairs);
    });
}

bool QorPrDbWriter::WritePanelComponents() {
    if (!DeleteRows(L"[PNLCOMP]")) return false;
    QorOleDbInsertCommand c;
    StartTable(c, L"[PNLCOMP]");
    return ForEachRecord<QorEcPanel>(kEcPanelComponents, [&](QorEcPanel& r) {
        // panelCategory compares upper-case codes, so a name such as "hw0x" has to become "HW0X"
        // first to give C.
        r.block = win::ToUpper(r.block);
        Int(c, L"[PAR1_CHLD2]", r.par1Chld2);
        Text(c, L"[TAGNAME]", TagA(r.tag, r.ownTag, r.inst, r.loc));
        Numbered(c, kDesc, r.desc);
        Text(c, L"[REF]", r.ref);
        Text(c, L"[MFG]", r.mfg);
        Text(c, L"[CAT]", r.cat);
        Text(c, L"[ASSYCODE]", r.assycode);
        Text(c, L"[CNT]", r.cnt);
        Text(c, L"[UM]", r.um);
        Text(c, L"[INST]", r.inst);
        Text(c, L"[LOC]", r.loc);
        Text(c, L"[MOUNT]", r.mount);
        Text(c, L"[GROUPWITH]", r.groupwith);
        Text(c, L"[XQBLKNAM]", r.xqblknam);
        Numbered(c, kRating, r.rating);
        Text(c, L"[ITEM]", r.item);
        Text(c, L"[BLOCK]", r.block);
        Handle(c, L"[HDL]", r.hdl);
        // Derived from the kind and the block name alone; a kind of 1 overrides whatever the name
        // says.
        Text(c, L"[CATEGORY]", panelCategory(r.kindValue, r.block));
        Int(c, L"[FLAGS]", r.flags);
        return InsertRow(c);
    });
}

// Follows the same three steps as WriteTerminals, but passes a null xqType on, so level and jumper
// rows take the panel layout with [FLAGS].
bool QorPrDbWriter::WritePanelTerminals() {
    if (!DeleteRows(L"[PNLTERM]")) return false;
    QorOleDbInsertCommand c;
    StartTable(c, L"[PNLTERM]");
    return ForEachRecord<QorEcPanelTerminal>(kEcPanelTerminals, [&](QorEcPanelTerminal& r) {
        r.block = win::ToUpper(r.block);
        const std::wstring tag = TagA(r.tag, r.ownTag, r.inst, r.loc);
        Int(c, L"[PAR1_CHLD2]", r.par1Chld2);
        Text(c, L"[TAGSTRIP]", tag);
        Text(c, L"[TERM]", r.term);
        Text(c, L"[WIRENO]", r.wireno);
        Text(c, L"[REF]", r.ref);
        Text(c, L"[MFG]", r.mfg);
        Text(c, L"[CAT]", r.cat);
        Text(c, L"[ASSYCODE]", r.assycode);
        Text(c, L"[CNT]", r.cnt);
        Text(c, L"[UM]", r.um);
        Text(c, L"[INST]", r.inst);
        Text(c, L"[LOC]", r.loc);
        Text(c, L"[MOUNT]", r.mount);
        Text(c, L"[GROUPWITH]", r.groupwith);
        Text(c, L"[XQBLKNAM]", r.xqblknam);
        Text(c, L"[ITEM]", r.item);
        Text(c, L"[BLOCK]", r.block);
        Handle(c, L"[HDL]", r.hdl);
        // The record's own category comes first; an empty one becomes T if the terminal flag is
        // set and stays empty otherwise.
        Text(c, L"[CATEGORY]",
             !r.category.empty() ? r.category
             : r.termFlag        ? std::wstring(L"T")
                                 : std::wstring());
        Numbered(c, kDesc, r.desc);
        Numbered(c, kRating, r.rating);
        Text(c, L"[LINKTERM]", r.linkterm);
        Text(c, L"[LTOTAL]", r.ltotal);
        HandleOrNull(c, L"[HDLPTR]", r.hdlPtr);
        Text(c, L"[STRIPSEQ]", r.stripseq);
        Int(c, L"[FLAGS]", r.flags);
        if (!InsertRow(c)) return false;
        // Level rows receive the record's own category, not the T chosen above, and leave the
        // column out when it is empty.
        if (r.isMultiLevel() && !WriteLevelRows(c, L"[PNLTERM]", r, r, tag, r.inst, r.loc, r.hdlPtr,
                                                r.linkterm, nullptr, &r.category, r.flags)) {
            return false;
        }
        if (r.hasJumpers()) {
            const JumperShared shared{tag,      r.inst, r.loc,   r.term,
                                      r.wireno, r.ref,  nullptr, r.flags};
            if (!WriteJumperRows(c, r, r, shared)) return false;
        }
        return true;
    });
}

// Walks the pins twice: first to collect those with a wire number, then to write the rows. One
// walk would not do, because a pin without a wire number may come before the wired pin that it
// duplicates.
bool QorPrDbWriter::WriteComponentPins() {
    if (!DeleteRows(L"[COMPPINS]")) return false;
    // The pins that a pin without wire number and without XPIN duplicates: (handle without
    // regard to case, terminal code) of every pin that has a wire number.
    // A record that the iterator refuses ends the table in the walk that writes the rows.
    std::set<std::pair<std::wstring, std::wstring>> wired;
    // With no iterator the set stays empty and no pin is treated as a duplicate.
    if (std::unique_ptr<QorEcTypeIterator> it{model_->newTypeIterator(kEcCompPins)}) {
        for (it->start(); !it->done(); it->step()) {
            QorEcCompPin* pin = nullptr;
            // A pin that cannot be read is passed over here, so this walk itself never fails.
            if (it->get(pin) && !pin->wireno.empty())
                wired.emplace(win::ToUpper(pin->hdl), pin->termcode);
        }
    }
    QorOleDbInsertCommand c;
    StartTable(c, L"[COMPPINS]");
    return ForEachRecord<QorEcCompPin>(kEcCompPins, [&](QorEcCompPin& r) {
        // Returning true drops the pin and goes on with the next. If handle 1A2F with code 2 has a
        // wire number, a pin 1a2f with code 2 and neither wire number nor XPIN gets no row; with
        // an XPIN it would be kept.
        if (r.wireno.empty() && r.xpin.empty() && wired.count({win::ToUpper(r.hdl), r.termcode})) {
            return true;
        }
        Text(c, L"[TAGNAME]", TagB(r.tag, r.ownTag, r.hdl));
        Text(c, L"[TERM]", r.term);
        Text(c, L"[TERMDESC]", r.termdesc);
        Text(c, L"[WIRENO]", r.wireno);
        Text(c, L"[TERMCODE]", r.termcode);
        Handle(c, L"[HDL]", r.hdl);
        Text(c, L"[CATEGORY]", r.category);
        Text(c, L"[XPIN]", r.xpin);
        // The handle decides for the whole group: without it, the coordinates and the data of the
        // external terminal are not set either.
        if (!r.xtermHdl.empty()) {
            Handle(c, L"[XTERMHDL]", r.xtermHdl);
            Real2(c, L"[XTERM_X]", r.xtermX);
            Real2(c, L"[XTERM_Y]", r.xtermY);
            Real2(c, L"[XTERM_Z]", r.xtermZ);
            Text(c, L"[XTERMDATA]", r.xtermData);
        }
        return InsertRow(c);
    });
}

bool QorPrDbWriter::WritePinLists() {
    if (!DeleteRows(L"[PINLIST]")) return false;
    QorOleDbInsertCommand c;
    StartTable(c, L"[PINLIST]");
    return ForEachRecord<QorEcPin>(kEcPinLists, [&](QorEcPin& r) {
        // TagB is given the handle in place of the installation and location that TagA takes; the
        // rows of this table have no columns for those two.
        Text(c, L"[TAGNAME]", TagB(r.tag, r.ownTag, r.hdl));
        Text(c, L"[PINLIST]", r.pinlist);
        Handle(c, L"[HDL]", r.hdl);
        Text(c, L"[CATEGORY]", r.category);
        return InsertRow(c);
    });
}

// One row per switch record, with its positions spread over the columns named in kPos rather than
// over several rows.
bool QorPrDbWriter::WriteSwitchPositions() {
    if (!DeleteRows(L"[POSLIST]")) return false;
    QorOleDbInsertCommand c;
    StartTable(c, L"[POSLIST]");
    return ForEachRecord<QorEcSwitchPos>(kEcSwitchPositions, [&](QorEcSwitchPos& r) {
        Int(c, L"[PAR1_CHLD2]", r.par1Chld2);
        Text(c, L"[TAGNAME]", TagA(r.tag, r.ownTag, r.inst, r.loc));
        Text(c, L"[INST]", r.inst);
        Text(c, L"[LOC]", r.loc);
        Numbered(c, kPos, r.pos);
        Handle(c, L"[HDL]", r.hdl);
        Text(c, L"[CATEGORY]", r.category);
        return InsertRow(c);
    });
}

bool QorPrDbWriter::WriteConduits() {
    if (!DeleteRows(L"[CONDUIT]")) return false;
    QorOleDbInsertCommand c;
    StartTable(c, L"[CONDUIT]");
    return ForEachRecord<QorEcConduit>(kEcConduits, [&](QorEcConduit& r) {
        Text(c, L"[TAGNAME]", TagB(r.tag, r.ownTag, r.hdl));
        Text(c, L"[SIZE]", r.size);
        Text(c, L"[MFG]", r.mfg);
        Text(c, L"[CAT]", r.cat);
        Text(c, L"[ASSYCODE]", r.assycode);
        Numbered(c, kDesc, r.desc);
        Handle(c, L"[HDL]", r.hdl);
        return InsertRow(c);
    });
}

// Fills one table from two kinds of records, components first and terminals second, through the
// same command. [CATEGORY] tells them apart: empty for components, T for terminals.
bool QorPrDbWriter::WritePanelLevels() {
    if (!DeleteRows(L"[PNLXQLEV]")) return false;
    QorOleDbInsertCommand c;
    StartTable(c, L"[PNLXQLEV]");
    // Holds the column list for both walks, so the two kinds of rows cannot drift apart. Its
    // result is handed back as the callback's own, which reports a failed insert to the walk.
    auto row = [&](const std::wstring& tag, const std::wstring& inst, const std::wstring& loc,
                   const std::wstring& level, const std::wstring& hdl, const wchar_t* category) {
        Text(c, L"[TAGNAME]", tag);
        Text(c, L"[INST]", inst);
        Text(c, L"[LOC]", loc);
        Text(c, L"[XQLEV]", level);
        Handle(c, L"[HDL]", hdl);
        Text(c, L"[CATEGORY]", category);
        return InsertRow(c);
    };
    const bool panels = ForEachRecord<QorEcPanel>(kEcPanelComponents, [&](QorEcPanel& r) {
        // A component without a level gets no row; returning true lets the walk continue.
        if (r.level.empty()) return true;
        return row(TagA(r.tag, r.ownTag, r.inst, r.loc), r.inst, r.loc, r.level, r.hdl, L"");
    });
    // Stops before the second walk, whose success would otherwise hide the failure of the first.
    if (!panels) return false;
    return ForEachRecord<QorEcPanelTerminal>(kEcPanelTerminals, [&](QorEcPanelTerminal& r) {
        if (r.level.empty()) return true;
        return row(TagA(r.tag, r.ownTag, r.inst, r.loc), r.inst, r.loc, r.level, r.hdl, L"T");
    });
}

bool QorPrDbWriter::WritePlcConnections() {
    if (!DeleteRows(L"[PLCIO]")) return false;
    QorOleDbInsertCommand c;
    StartTable(c, L"[PLCIO]");
    return ForEachRecord<QorEcPlcConn>(kEcPlcConnections, [&](QorEcPlcConn& r) {
        Text(c, L"[TAGNAME]", TagA(r.tag, r.ownTag, r.inst, r.loc));
        Text(c, L"[ADDR]", r.addr);
        Text(c, L"[TERM]", r.term);
        Text(c, L"[TERMDESC]", r.termdesc);
        // The position picks the column, so the second description goes to [DESCB]. kPlcDesc has
        // five names and the index is not checked, so a record must not hold more than five.
        for (size_t i = 0; i < r.descs.size(); ++i) Text(c, kPlcDesc[i], r.descs[i]);
        Text(c, L"[REF]", r.ref);
        Text(c, L"[WIRENO]", r.wireno);
        Text(c, L"[INST]", r.inst);
        Text(c, L"[LOC]", r.loc);
        Text(c, L"[MFG]", r.mfg);
        Text(c, L"[CAT]", r.cat);
        Text(c, L"[ASSYCODE]", r.assycode);
        Text(c, L"[LINE1]", r.line1);
        Text(c, L"[LINE2]", r.line2);
        Handle(c, L"[HDL]", r.hdl);
        Handle(c, L"[XTERMHDL]", r.xtermHdl);
        Text(c, L"[TERMCODE]", r.termcode);
        Text(c, L"[CATEGORY]", r.category);
        Text(c, L"[DESC]", r.desc);
        return InsertRow(c);
    });
}
