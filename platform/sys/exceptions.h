// Exception classes of the engine and the program.
//
// Every error is an exception derived from Exception. Each carries the name of
// its class as the original system names it ("EDatabaseError", "EConvertError",
// ...), because the error dialog and error.log print "ClassName: message".
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message)
      : std::runtime_error(message), class_name_("Exception") {}
  const std::string& Message() const { return message_ref(); }
  const std::string& ClassName() const { return class_name_; }

 protected:
  Exception(const char* class_name, const std::string& message)
      : std::runtime_error(message), class_name_(class_name) {}

 private:
  const std::string& message_ref() const {
    if (message_.empty()) message_ = what();
    return message_;
  }
  mutable std::string message_;
  std::string class_name_;
};

// Declares an exception class that derives from Base and reports Name.
#define XB_DECLARE_EXCEPTION(Name, Base)                                                    \
  class Name : public Base {                                                                \
   public:                                                                                  \
    explicit Name(const std::string& message) : Base(#Name, message) {}                     \
                                                                                            \
   protected:                                                                               \
    Name(const char* class_name, const std::string& message) : Base(class_name, message) {} \
  };

XB_DECLARE_EXCEPTION(EDatabaseError, Exception)
XB_DECLARE_EXCEPTION(EConvertError, Exception)
XB_DECLARE_EXCEPTION(EVariantError, Exception)
XB_DECLARE_EXCEPTION(EStreamError, Exception)
XB_DECLARE_EXCEPTION(EFOpenError, EStreamError)
XB_DECLARE_EXCEPTION(EFCreateError, EStreamError)
XB_DECLARE_EXCEPTION(EReadError, EStreamError)
XB_DECLARE_EXCEPTION(EWriteError, EStreamError)
XB_DECLARE_EXCEPTION(EOutOfMemory, Exception)
XB_DECLARE_EXCEPTION(EInOutError, Exception)
XB_DECLARE_EXCEPTION(EListError, Exception)
XB_DECLARE_EXCEPTION(EAbort, Exception)
XB_DECLARE_EXCEPTION(EZeroDivide, Exception)

// Raises the exception being handled again with `more` added to its
// message. One of the classes above keeps its class name for the error
// dialog and error.log (the object raised is of the base class Exception);
// any other std::exception becomes an Exception. Call it from a catch block.
[[noreturn]] void RethrowAdding(const std::string& more);
