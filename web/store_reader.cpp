#include "store_reader.hh"

#include "sqlite_reader.hh"
#ifdef WAREHOUSE_POSTGRESQL
#include "postgres_reader.hh"
#endif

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

std::unique_ptr<StoreReader> StoreReader::open(const std::string& where)
{
    if (!isServerUri(where)) {
        return openSqliteReader(where);
    }
#ifdef WAREHOUSE_POSTGRESQL
    return openPostgresReader(where);
#else
    throw StoreError("PostgreSQL is not built into this program");
#endif
}
