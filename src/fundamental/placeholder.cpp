// Keeps the library non-empty until its first subject lands.
namespace corvane {}
