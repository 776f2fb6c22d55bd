// Private to db/: the owner of one ODBC handle, and the run's register of
// the handles that frames and the context keep.
//
// OdbcHandle is move-only; destroying it frees its handle (a connection is
// disconnected first). A statement used within one function lives in a
// local OdbcHandle. A handle that outlives the function that made it (the
// environment, a connection, a frame's statement) is made by
// db_handle_alloc: its owner goes into the run's session, in order of
// allocation, while the frame or context keeps the plain handle to use.
// db_handle_free frees one through its owner; db_handle_free_all, at the end
// of the run, frees whatever is left newest first, so a statement always
// goes before its connection and a connection before the environment.
#pragma once
#include <utility>

#include "db/odbc.h"

namespace quib {

class OdbcHandle {
 public:
  OdbcHandle() = default;
  OdbcHandle(SQLSMALLINT type, SQLHANDLE handle) : type_(type), handle_(handle) {}
  OdbcHandle(OdbcHandle&& other) noexcept : type_(other.type_), handle_(std::exchange(other.handle_, nullptr)) {}
  OdbcHandle& operator=(OdbcHandle&& other) noexcept {
    if (this != &other) {
      reset();
      type_ = other.type_;
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  OdbcHandle(const OdbcHandle&) = delete;
  OdbcHandle& operator=(const OdbcHandle&) = delete;
  ~OdbcHandle() { reset(); }

  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }
  // Frees the handle now (results ignored: nothing more can be done).
  void reset() {
    if (!handle_) return;
    if (type_ == SQL_HANDLE_DBC) (void)odbc().SQLDisconnect(handle_);
    (void)odbc().SQLFreeHandle(type_, handle_);
    handle_ = nullptr;
  }

 private:
  SQLSMALLINT type_ = SQL_HANDLE_STMT;
  SQLHANDLE handle_ = nullptr;
};

// Allocates a handle of `type` under `parent` and registers its owner with
// the run. Returns SQLAllocHandle's code; *out is set only on success.
[[nodiscard]] SQLRETURN db_handle_alloc(RunContext* ctx, SQLSMALLINT type, SQLHANDLE parent, SQLHANDLE* out);
// Frees the handle in *slot (when set) through its owner and clears the
// slot. A handle the run does not own (an environment its caller gave) is
// only forgotten.
void db_handle_free(RunContext* ctx, SqlHandle* slot);
// Frees every registered handle, newest first.
void db_handle_free_all(RunContext* ctx);

}  // namespace quib
