#include "store.hh"

#include "memory_reserve.hh"
#include "output_lines.hh"
#include "progress.hh"
#ifdef WAREHOUSE_POSTGRESQL
#include "postgres_store.hh"
#endif
#include "sqlite_store.hh"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>

namespace {

// A command that changes more products than this, and more than half the
// stock, is recorded as one entry rather than one per product, and the
// stock is written whole: cheaper than looking each change up, and others
// reload the stock rather than follow a long list.
constexpr std::size_t MANY_CHANGES = std::size_t{1} << 16;

// The commands that H alone shows.
constexpr std::size_t LAST_COMMANDS = 20;

constexpr std::string_view ANOTHER_PROGRAM = "(another program)";

/// The name of the user the program runs as, or the number when the system
/// knows no name for it.
std::string loginName()
{
    const uid_t user = ::geteuid();
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> strings(16384);
    if (::getpwuid_r(user, &entry, strings.data(), strings.size(), &found) ==
            0 &&
        found != nullptr) {
        return found->pw_name;
    }
    return "uid " + std::to_string(user);
}

/// A stored UTC time, "YYYY-MM-DD HH:MM:SS.SSS", as the clerk's local time
/// to the second; as it is when it does not read as one.
std::string localTime(const std::string& utc)
{
    std::tm moment{};
    if (std::sscanf(utc.c_str(), "%d-%d-%d %d:%d:%d", &moment.tm_year,
                    &moment.tm_mon, &moment.tm_mday, &moment.tm_hour,
                    &moment.tm_min, &moment.tm_sec) != 6) {
        return utc;
    }
    moment.tm_year -= 1900;
    moment.tm_mon -= 1;
    const std::time_t seconds = ::timegm(&moment);
    std::tm local{};
    char text[32];
    if (::localtime_r(&seconds, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
        return utc;
    }
    return text;
}

/// One entry of a product's history: when, who, the command, and the units
/// it left.
void printProductEntry(const HistoryEntry& entry)
{
    const std::string when = localTime(entry.time);
    const std::string after =
        entry.after ? std::to_string(*entry.after) : "(many products)";
    if (!entry.clerk) {
        printLine(when, ' ', ANOTHER_PROGRAM, " -> ", after);
        return;
    }
    printLine(when, ' ', *entry.clerk, ": ", entry.command.value_or(""),
              " -> ", after);
}

/// One command of the last ones: when, who, and what, with how many
/// changes it made when more than one; for another program, the products
/// and their units after.
void printCommand(const HistoryEntry* first, const HistoryEntry* last)
{
    const std::string when = localTime(first->time);
    if (!first->clerk) {
        std::string changes;
        for (const HistoryEntry* entry = first; entry != last; ++entry) {
            changes += changes.empty() ? "" : ", ";
            changes += entry->id.value_or("(many products)");
            changes += " -> ";
            changes += entry->after ? std::to_string(*entry->after) : "?";
        }
        printLine(when, ' ', ANOTHER_PROGRAM, ": ", changes);
        return;
    }
    const std::string_view command =
        first->command ? std::string_view(*first->command) : "";
    const auto products = static_cast<std::size_t>(last - first);
    if (products > 1) {
        printLine(when, ' ', *first->clerk, ": ", command, " (", products,
                  " changes)");
        return;
    }
    printLine(when, ' ', *first->clerk, ": ", command);
}

}  // namespace

std::string historyTime(const std::timespec& time)
{
    std::tm utc{};
    ::gmtime_r(&time.tv_sec, &utc);
    char text[40];
    const std::size_t length =
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03ld",
                  static_cast<long>(time.tv_nsec / 1000000));
    return text;
}

std::pair<std::size_t, std::size_t>
StoreNotes::changesOf(std::size_t command) const
{
    const std::size_t first = commands[command].firstChange;
    const std::size_t last = command + 1 < commands.size()
                                 ? commands[command + 1].firstChange
                                 : changes.size();
    return {first, last};
}

bool isServerUri(std::string_view where)
{
    return where.rfind("postgresql://", 0) == 0 ||
           where.rfind("postgres://", 0) == 0;
}

std::string storeName(const std::string& where)
{
    // postgresql://user:password@host/...: the password is not shown.
    if (!isServerUri(where)) {
        return where;
    }
    const std::size_t start = where.find("://") + 3;
    const std::size_t at = where.find('@', start);
    const std::size_t colon = where.find(':', start);
    if (at == std::string::npos || colon == std::string::npos || colon > at) {
        return where;
    }
    return where.substr(0, colon + 1) + "***" + where.substr(at);
}

std::unique_ptr<Store> Store::open(const std::string& where,
                                   Datastructure& table,
                                   const Options& options, std::string& error)
{
    if (!isServerUri(where)) {
        return openSqliteStore(where, table, options, error);
    }
#ifdef WAREHOUSE_POSTGRESQL
    return openPostgresStore(where, table, options, error);
#else
    error = "PostgreSQL is not built into this program";
    return nullptr;
#endif
}

Store::Store(Datastructure& table, const Options& options)
    : table(table), options(options), clerk(loginName())
{
}

Store::~Store()
{
    table.watch({});
}

void Store::watchTable()
{
    watching = true;
    table.watch([this](const std::string* id, std::uint32_t before,
                       std::uint32_t after) { noteChange(id, before, after); });
    holdOutput();
}

bool Store::writeEveryProduct(const ProductWriter& write) const
{
    struct Row {
        const std::string* id;
        const std::string* shelf;
        std::uint32_t amount;
        const std::string* name;
    };
    // From the start: sorting a large stock takes a while of its own.
    Progress progress("Writing the store", table.count());
    std::uint64_t written = 0;
    std::vector<Row> rows;
    try {
        rows.reserve(table.count());
    } catch (const std::bad_alloc&) {
        bool wrote = true;
        table.forEachProduct([&](const std::string& id, const std::string& shelf,
                                 std::uint32_t amount, const std::string& name) {
            wrote = wrote && write(id, shelf, amount, name);
            progress.at(++written);
        });
        return wrote;
    }
    table.forEachProduct([&rows](const std::string& id,
                                 const std::string& shelf, std::uint32_t amount,
                                 const std::string& name) {
        rows.push_back({&id, &shelf, amount, &name});
    });
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return *a.id < *b.id; });
    for (const Row& row : rows) {
        if (!write(*row.id, *row.shelf, row.amount, *row.name)) {
            return false;
        }
        progress.at(++written);
    }
    return true;
}

bool Store::fail(std::string why)
{
    if (failure.empty()) {
        failure = std::move(why);
    }
    return false;
}

bool Store::failLocked()
{
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(options.wait).count();
    return fail("locked by another run or program for " +
                std::to_string(seconds) + " s; " +
                (watching ? "the command did not run" : "the stock was not loaded"));
}

bool Store::begin()
{
    if (failed()) {
        return false;
    }
    if (inTransaction) {
        // Much output held is shown, with a commit, before the next command:
        // a run whose commands print much holds little.
        if (!heldOutputFull()) {
            return true;
        }
        if (!end()) {
            return false;
        }
    }
    if (!lock()) {
        return false;
    }
    // What the table takes from the store is the store's already: not noted.
    catchingUp = true;
    bool caughtUp = false;
    try {
        caughtUp = catchUp();
    } catch (...) {
        // Out of memory part-way: the next command catches up afresh.
        catchingUp = false;
        rollback();
        throw;
    }
    catchingUp = false;
    if (!caughtUp) {
        rollback();
        return false;
    }
    inTransaction = true;
    return true;
}

bool Store::end()
{
    if (failed()) {
        return false;
    }
    if (inTransaction) {
        bool committed = false;
        // Lent the reserve: a command that used up memory must still be
        // written.
        MemoryReserve::giveBack();
        try {
            committed = writeNotes() && commit();
        } catch (const std::bad_alloc&) {
            fail("out of memory");
        }
        MemoryReserve::take();
        if (!committed) {
            rollback();
            return false;
        }
        inTransaction = false;
    }
    return releaseOutput();
}

bool Store::writeNotes()
{
    if (notes.empty()) {
        return true;
    }
    if (!write(notes)) {
        return false;
    }
    notes.commands.clear();
    notes.changes.clear();
    notes.everything = false;
    runningNoted = false;
    return true;
}

void Store::commandRuns(std::string_view echo)
{
    // What noting the command needs is had now, before it runs: the room
    // for its record, and its text.
    if (notes.commands.size() == notes.commands.capacity()) {
        notes.commands.reserve(std::max<std::size_t>(16, 2 * notes.commands.size()));
    }
    runningEcho.assign(echo);
    ::clock_gettime(CLOCK_REALTIME, &runningTime);
    runningNoted = false;
}

void Store::noteChange(const std::string* id, std::uint32_t before,
                       std::uint32_t after)
{
    if (catchingUp) {
        return;
    }
    try {
        if (!runningNoted) {
            // Room was made by commandRuns(): this allocates nothing.
            notes.commands.push_back({std::move(runningEcho), runningTime,
                                      StoreNotes::Kind::Products,
                                      notes.changes.size()});
            runningNoted = true;
        }
        const StoreNotes::Command& command = notes.commands.back();
        if (command.kind != StoreNotes::Kind::Products) {
            return;  // recorded as one entry already
        }
        if (id == nullptr) {
            markRunningCommand(StoreNotes::Kind::Emptied);
            return;
        }
        notes.changes.push_back({*id, before, after});
        const std::size_t made = notes.changes.size() - command.firstChange;
        if (made >= MANY_CHANGES && made > table.count() / 2) {
            markRunningCommand(StoreNotes::Kind::Many);
        }
    } catch (const std::bad_alloc&) {
        // No room to note the change: the command becomes one entry of many
        // products, and the stock is written whole from the table, which
        // needs no memory of what changed. (A change outside any command
        // would go unrecorded in the history; the stock is right all the
        // same.)
        if (runningNoted) {
            markRunningCommand(StoreNotes::Kind::Many);
        }
        notes.everything = true;
    }
}

void Store::markRunningCommand(StoreNotes::Kind kind)
{
    StoreNotes::Command& command = notes.commands.back();
    notes.changes.erase(notes.changes.begin() +
                            static_cast<std::ptrdiff_t>(command.firstChange),
                        notes.changes.end());
    if (notes.changes.empty()) {
        // The room they took is given back: a command of very many changes
        // may well be running out of memory.
        std::vector<StoreNotes::Change>().swap(notes.changes);
    }
    command.kind = kind;
    notes.everything = true;
}

bool Store::printHistory(const std::string* id)
{
    // The commands of this transaction belong to the history too.
    std::vector<HistoryEntry> entries;
    if (!writeNotes() || !readHistory(id, LAST_COMMANDS, entries)) {
        return false;
    }
    if (entries.empty()) {
        if (id != nullptr) {
            printLine("No history of ", *id, '.');
        } else {
            printLine("No history yet.");
        }
        return true;
    }
    if (id != nullptr) {
        for (const HistoryEntry& entry : entries) {
            printProductEntry(entry);
        }
        return true;
    }
    const HistoryEntry* const end = entries.data() + entries.size();
    for (const HistoryEntry* first = entries.data(); first != end;) {
        const HistoryEntry* last = first;
        while (last != end && last->commandNo == first->commandNo) {
            ++last;
        }
        printCommand(first, last);
        first = last;
    }
    return true;
}

bool Store::ownsFile(const std::string&) const
{
    return false;
}
