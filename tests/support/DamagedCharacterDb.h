#pragma once
// Character database files damaged inside, as a disk or a crash leaves them: a file of many rows
// whose page in the middle is overwritten with garbage, and what can still be read from it, found
// one row at a time (each row looked up by its rowid), which is all a repair can hope to keep.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

namespace damageddb {

// Every row of the file by rowid, whole: each column as stored (the picture's bytes in hex, the
// date as written), or none when the file cannot be read.
inline std::map<std::int64_t, std::string> rowsById(const std::filesystem::path& file, const char* where = "") {
    std::map<std::int64_t, std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        const std::string sql =
            "SELECT rowid, name, race, sex, profession, clan, tattoo, imageId, hex(imageColors), "
            "lastUpdateDate FROM characters " +
            std::string(where) + ";";
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
        while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int column = 1; column < 10; ++column) {
                const auto* text = sqlite3_column_text(statement, column);
                row += (text ? "'" + std::string(reinterpret_cast<const char*>(text)) + "'" : "NULL") + " ";
            }
            rows[sqlite3_column_int64(statement, 0)] = row;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    return rows;
}

// The rows of `before` that the file still gives when each is asked for alone.
inline std::map<std::int64_t, std::string> readableRows(const std::filesystem::path& file,
                                                        const std::map<std::int64_t, std::string>& before) {
    std::map<std::int64_t, std::string> readable;
    for (const auto& [rowid, row] : before) {
        const auto one = rowsById(file, ("WHERE rowid = " + std::to_string(rowid)).c_str());
        if (one.size() == 1) readable.insert(*one.begin());
    }
    return readable;
}

// Overwrites with garbage the first page at or after the middle of the file that holds table rows
// (a leaf of a table's tree), so that the rows on it are lost; answers its number (from 1), or 0
// when there is none.
inline std::uint32_t overwriteARowPageInTheMiddle(const std::filesystem::path& file) {
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (bytes.size() < 100) return 0;
    const std::size_t pageSize =
        (static_cast<unsigned char>(bytes[16]) << 8 | static_cast<unsigned char>(bytes[17])) == 1
            ? 65536
            : (static_cast<unsigned char>(bytes[16]) << 8 | static_cast<unsigned char>(bytes[17]));
    const std::size_t pages = bytes.size() / pageSize;
    constexpr char kTableLeaf = 0x0D;
    for (std::size_t page = pages / 2; page < pages; ++page) {
        if (bytes[page * pageSize] != kTableLeaf) continue;
        std::mt19937 random(7);
        for (std::size_t i = 0; i < pageSize; ++i) bytes[page * pageSize + i] = static_cast<char>(random());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
        return static_cast<std::uint32_t>(page + 1);
    }
    return 0;
}

}  // namespace damageddb
