#include "platform/sys/exceptions.h"

namespace {

// An exception raised again with more said: the class name it had, the
// longer message.
class MoreSaid : public Exception {
 public:
  MoreSaid(const std::string& class_name, const std::string& message)
      : Exception(class_name.c_str(), message) {}
};

}  // namespace

void RethrowAdding(const std::string& more) {
  try {
    throw;
  } catch (const Exception& e) {
    throw MoreSaid(e.ClassName(), std::string(e.what()) + more);
  } catch (const std::exception& e) {
    throw Exception(std::string(e.what()) + more);
  }
}
