// The wiring, block and definition tables of the project-database writer: ladders, user
// records, table reports, circuits, the from/to tables, block inserts and their attributes,
// the title block's attributes, open wire ends, wire types, 3D definitions and wire nets.
#include <vector>

#include "project/db/db_row.h"
#include "project/db/db_writer.h"

using namespace qor_db;

bool QorPrDbWriter::WriteLadders() {
    if (!DeleteRows(L"[LADDERS]")) return false;
    // One command serves all ladders: the columns are filled again for each row, while the table
    // and the [DWGIX] key from StartTable stay.
    QorOleDbInsertCommand c;
    StartTable(c, L"[LADDERS]");
    return ForEachRecord<QorEcLadder>(kEcLadders, [&](QorEcLadder& r) {
        // Ten zeroed characters beyond the starting reference leave room for a longer result and
        // its ending null.
        std::vector<wchar_t> buffer(r.refBeg.size() + 10, L'\0');
        // The step is one less than the rung count, since the first rung already has the starting
        // reference: 10 rungs pass 9, a single rung passes 0.
        QorEcDatabase::incrementStr(r.refBeg.c_str(), r.rungs - 1, buffer.data(), buffer.size());
        Text(c, L"[REFBEG]", r.refBeg);
        Text(c, L"[REFEND]", std::wstring(buffer.data()));  // up to the first null
        return InsertRow(c);
    });
}

bool QorPrDbWriter::WriteUsers() {
    if (!DeleteRows(L"[USER]")) return false;
    QorOleDbInsertCommand c;
    StartTable(c, L"[USER]");
    return ForEachRecord<QorEcUser>(kEcUserRecords, [&](QorEcUser& r) {
        Text(c, L"[SUFFIX]", r.suffix);
        Text(c, L"[DATA]", r.data);
        // A user record without a handle still gets its row, with [HDL] as the text "h=" and not
        // NULL.
        Handle(c, L"[HDL]", r.hdl);
        return InsertRow(c);
    });
}

bool QorPrDbWriter::WriteTableReports() {
    if (!DeleteRows(L"[TABREPORT]")) return false;
    QorOleDbInsertCommand c;
    StartTable(c, L"[TABREPORT]");
    return ForEachRecord<QorEcTableReport>(kEcTableReports, [&](QorEcTableReport& r) {
        Text(c, L"[TYPE]", r.type);
        Text(c, L"[SET_FILE]", r.setFile);
        Text(c, L"[SECTION]", r.section);
        Text(c, L"[PROJECT]", r.project);
        Text(c, L"[IMPORT]", r.importValue);
        Text(c, L"[SETTINGS]", r.settings);
        Text(c, L"[TOGGLES]", r.toggles);
        Text(c, L"[COLWIDS]", r.colwids);
        Text(c, L"[TITLE]", r.getCombinedTitle());
        Handle(c, L"[HDL]", r.hdl);
        return InsertRow(c);
    });
}

bool QorPrDbWriter::WriteCircuits() {
    if (!DeleteRows(L"[CIRCBLDR]")) return false;
    QorOleDbInsertCommand c;
    StartTable(c, L"[CIRCBLDR]");
    return ForEachRecord<QorEcCircuit>(kEcCircuits, [&](QorEcCircuit& r) {
        Handle(c, L"[HDL]", r.hdl);
        Text(c, L"[CIRCSELECT]", r.circselect);
        Text(c, L"[CIRCPARAMS]", r.circparams);
        Text(c, L"[CIRCPARAMS2]", r.circparams2);
        Text(c, L"[CIRCCODES]", r.circcodes);
        return InsertRow(c);
    });
}

bool QorPrDbWriter::WriteLinks() {
    if (!DeleteRows(L"[COMPLINK]")) return false;
    QorOleDbInsertCommand c;
    StartTable(c, L"[COMPLINK]");
    for (const auto& object : model_->getLinks()) {
        // dynamic_cast gives null for an empty entry as well as for an object of another type, so
        // one test drops both. Links with one point or three are skipped too, because a row has
        // exactly two handle columns.
        const auto* link = dynamic_cast<const QorEcLink*>(object.get());
        if (!link || link->points.size() != 2) continue;
        Handle(c, L"[HDL1]", link->points[0].hdl);
        Handle(c, L"[HDL2]", link->points[1].hdl);
        if (!InsertRow(c)) return false;
    }
    return true;
}

// Writes a record and then its children, depth first, all through the caller's command; the
// recursion goes as deep as the records are nested. True means that nothing was refused, so a
// skipped record does not stop its siblings.
bool QorPrDbWriter::WriteWireDataRecord(QorOleDbInsertCommand& c, const QorEcWdataRecord* record) {
    if (!record || !record->isValid()) return true;  // skipped with its children
    std::wstring connections;
    record->getRecord(connections);
    Text(c, L"[CONNECTIONS]", connections);
    if (!InsertRow(c)) return false;
    for (const auto& child : record->children) {
        if (!WriteWireDataRecord(c, child.get())) return false;
    }
    return true;
}

bool QorPrDbWriter::WriteWireData() {
    if (!DeleteRows(L"[WDATA]")) return false;
    QorOleDbInsertCommand c;
    StartTable(c, L"[WDATA]");
    // This loop sees the top records; WriteWireDataRecord reaches the nested ones.
    for (const auto& record : model_->getWdata()) {
        if (!WriteWireDataRecord(c, record.get())) return false;
    }
    return true;
}

// Makes one row per connection field of each valid top record. Unlike WriteWireData it does not go
// down into the children, and a record without fields gives no row.
bool QorPrDbWriter::WriteWireFrames() {
    if (!DeleteRows(L"[WIREFRM2]")) return false;
    QorOleDbInsertCommand c;
    StartTable(c, L"[WIREFRM2]");
    for (const auto& record : model_->getWdata()) {
        if (!record || !record->isValid()) continue;
        for (const QorEcWdataConnField& f : record->fields) {
            // An empty handle becomes NULL in the three handle columns of this row, where Handle
            // would store "h=".
            HandleOrNull(c, L"[WNUM_HDL]", f.wnumHdl);
            Text(c, L"[TERM]", f.term);
            Text(c, L"[WIRELAY]", f.wirelay);
            Text(c, L"[WIRESEQ]", f.wireseq);
            HandleOrNull(c, L"[CABLE_HDL]", f.cableHdl);
            HandleOrNull(c, L"[COMP_HDL]", f.compHdl);
            Text(c, L"[WIRESEQ2]", f.wireseq2);
            if (!InsertRow(c)) return false;
        }
    }
    return true;
}

bool QorPrDbWriter::WriteBlocks() {
    // Both tables are emptied before either gets a row, and a refused delete ends the method
    // before anything is inserted.
    if (!DeleteRows(L"[BLOCK_ATTR]") || !DeleteRows(L"[BLOCK_NAME]")) return false;
    QorOleDbInsertCommand c, a;
    StartTable(c, L"[BLOCK_NAME]");
    StartTable(a, L"[BLOCK_ATTR]");
    return ForEachRecord<QorEcInsert>(kEcBlockInserts, [&](QorEcInsert& r) {
        Handle(c, L"[HDL]", r.hdl);
        Text(c, L"[BLKNAME]", r.blockName);
        if (!InsertRow(c)) return false;
        if (r.attributes.empty()) return true;
        // The key is set once per block and goes into each of its attribute rows. It is cut at the
        // first null as Handle does, so that both tables hold the same text: "2F", a null and more
        // text give "h=2F" in both.
        a.AddKey(L"[HDL]", L"h=" + r.hdl.substr(0, r.hdl.find(L'\0')));
        for (const QorEcAttribute& attribute : r.attributes) {
            Text(a, L"[ATTR_TAG]", attribute.tag);
            Text(a, L"[ATTR_VAL]", attribute.value);
            if (!InsertRow(a)) return false;
        }
        return true;
    });
}

bool QorPrDbWriter::WriteTitleAttributes() {
    if (!DeleteRows(L"[XQ_M]")) return false;
    QorOleDbInsertCommand c;
    StartTable(c, L"[XQ_M]");
    // titleBlock_ is the copy Init took from the model, so Init must have run. A title block
    // without attributes leaves the table with no rows for this drawing.
    for (const QorEcAttribute& attribute : titleBlock_.attributes) {
        Text(c, L"[ATTR_NAME]", attribute.tag);
        Text(c, L"[ATTR_VAL]", attribute.value);
        Handle(c, L"[ATTR_HDL]", attribute.hdl);
        if (!InsertRow(c)) return false;
    }
    return true;
}

bool QorPrDbWriter::WriteWireErrors() {
    if (!DeleteRows(L"[WIRE_ERR]")) return false;
    QorOleDbInsertCommand c;
    StartTable(c, L"[WIRE_ERR]");
    for (const auto& wire : model_->getUnconnectedWires()) {
        if (!wire) continue;
        Text(c, L"[WIRENO]", wire->wireno);
        Handle(c, L"[HDL]", wire->hdl);
        // Rounded to two decimals: 12.346 is stored as 12.35. WriteWireNets keeps four for its
        // segments.
        Real2(c, L"[X]", wire->x);
        Real2(c, L"[Y]", wire->y);
        Real2(c, L"[Z]", wire->z);
        Text(c, L"[WIRELAY]", wire->wirelay);
        if (!InsertRow(c)) return false;
    }
    return true;
}

bool QorPrDbWriter::WriteWireTypes() {
    if (!DeleteRows(L"[WIRETYPE_USR]") || !DeleteRows(L"[WIRETYPE]")) return false;
    QorOleDbInsertCommand c, u;
    StartTable(c, L"[WIRETYPE]");
    StartTable(u, L"[WIRETYPE_USR]");
    for (const auto& type : model_->getWireTypes()) {
        if (!type) continue;
        Text(c, L"[LAYNAME]", type->getText(0));
        Text(c, L"[WIRECOLOR]", type->getText(1));
        Text(c, L"[WIRESIZE]", type->getText(2));
        Text(c, L"[TYPE]", type->getText(3));
        // The count equals the number of [WIRETYPE_USR] rows the loop below makes for this type; a
        // type without users stores 0 and makes none.
        Number(c, L"[USERCOUNT]", int32_t(type->users.size()));
        Text(c, L"[FLAG]", type->getText(4));
        if (!InsertRow(c)) return false;
        if (type->users.empty()) continue;
        // User rows are tied to their type by the layer name, so text 0 must feed both commands.
        u.AddKey(L"[LAYNAME]", type->getText(0));
        for (const auto& [number, value] : type->users) {  // by user number
            Number(u, L"[USER]", number);
            Text(u, L"[VALUE]", value);
            if (!InsertRow(u)) return false;
        }
    }
    return true;
}

bool QorPrDbWriter::WriteDefinitions() {
    if (!DeleteRows(L"[ZRLDEFPROP]") || !DeleteRows(L"[ZRLDEF]")) return false;
    QorOleDbInsertCommand c, p;
    StartTable(c, L"[ZRLDEF]");
    StartTable(p, L"[ZRLDEFPROP]");
    for (const auto& definition : model_->getNodInfo()) {
        if (!definition) continue;
        Handle(c, L"[HDL]", definition->hdl);
        Text(c, L"[NAME]", definition->name);
        Text(c, L"[KEYWORD]", definition->keyword);
        Text(c, L"[TYPE]", definition->type);
        if (!InsertRow(c)) return false;
        // Set even when both lists are empty; then no row uses it, and the next definition sets
        // its own.
        p.AddKey(L"[HDL]", L"h=" + definition->hdl.substr(0, definition->hdl.find(L'\0')));
        // Attribute pairs come first, then property pairs. The lists are walked by address so that
        // [ISATT] can tell them apart even when their contents are equal: two attributes and three
        // properties give five rows, flagged 1, 1, 0, 0, 0.
        for (const QorEcPairs* pairs : {&definition->attPairs, &definition->propPairs}) {
            for (const auto& [name, value] : *pairs) {
                Text(p, L"[NAME]", name);
                Text(p, L"[VALUE]", value);
                Text(p, L"[ISATT]", pairs == &definition->attPairs ? L"1" : L"0");
                if (!InsertRow(p)) return false;
            }
        }
    }
    return true;
}

// Goes from net to segment to connection. A net has no row of its own: its number is repeated in
// [NETSEG] of each segment, so a net without segments leaves no trace.
bool QorPrDbWriter::WriteWireNets() {
    if (!DeleteRows(L"[WIRENET]") || !DeleteRows(L"[WIRESEG]")) return false;
    QorOleDbInsertCommand c, n;
    StartTable(c, L"[WIRESEG]");
    StartTable(n, L"[WIRENET]");
    for (const auto& net : model_->getWireNets()) {
        if (!net) continue;
        for (const auto& segment : net->segments) {
            if (!segment) continue;
            Handle(c, L"[HDL]", segment->hdl);
            Int(c, L"[NETSEG]", net->number);
            Text(c, L"[WIRENO]", segment->wireno);
            HandleOrNull(c, L"[WIRENOHDL]", segment->wirenoHdl);
            Real4(c, L"[STARTX]", segment->startX);
            Real4(c, L"[STARTY]", segment->startY);
            Real4(c, L"[STARTZ]", segment->startZ);
            Real4(c, L"[ENDX]", segment->endX);
            Real4(c, L"[ENDY]", segment->endY);
            Real4(c, L"[ENDZ]", segment->endZ);
            Text(c, L"[LAYNAME]", segment->layName);
            // The segment's row goes out before its connection rows, and one refused row ends the
            // whole walk.
            if (!InsertRow(c)) return false;
            if (segment->connections.empty()) continue;
            // Ties the connection rows below to their segment by the same text that [HDL] got
            // above, cut at the first null.
            n.AddKey(L"[HDL]", L"h=" + segment->hdl.substr(0, segment->hdl.find(L'\0')));
            for (const auto& connection : segment->connections) {
                if (!connection) continue;
                Handle(n, L"[CONNHDL]", connection->hdl);
                HandleOrNull(n, L"[XTERMHDL]", connection->xtermHdl);
                // End number 0 is stored as 1 and any other number as 0, so an end number of 1
                // gives [START] 0.
                Int(n, L"[START]", connection->endNumber == 0 ? 1 : 0);
                if (!InsertRow(n)) return false;
            }
        }
    }
    return true;
}
