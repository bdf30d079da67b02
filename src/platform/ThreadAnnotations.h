// Clang's thread-safety attributes, by the names that the code uses for them:
// a lock is a capability, a field names the capability that guards it, and a
// function the capabilities that it needs, takes or gives back. Clang's
// -Wthread-safety then refuses a guarded field touched without its
// capability. Other compilers see nothing.
#ifndef OSTRA_PLATFORM_THREADANNOTATIONS_H_
#define OSTRA_PLATFORM_THREADANNOTATIONS_H_

#if defined(__clang__)
#define OSTRA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OSTRA_THREAD_ANNOTATION(x)
#endif

// A type whose objects are capabilities, such as a lock ("mutex").
#define CAPABILITY(name) OSTRA_THREAD_ANNOTATION(capability(name))
// An object that holds a capability from its construction to its destruction.
#define SCOPED_CAPABILITY OSTRA_THREAD_ANNOTATION(scoped_lockable)
// The field is read and written only while `capability` is held.
#define GUARDED_BY(capability) OSTRA_THREAD_ANNOTATION(guarded_by(capability))
// The caller holds these capabilities.
#define REQUIRES(...) OSTRA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes the capabilities (none named: the object itself).
#define ACQUIRE(...) OSTRA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function gives the capabilities back (none named: the object itself).
#define RELEASE(...) OSTRA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The caller holds the capabilities once the function has returned: it
// checked that it does, at run time (none named: the object itself).
#define ASSERT_CAPABILITY(...) OSTRA_THREAD_ANNOTATION(assert_capability(__VA_ARGS__))

#endif  // OSTRA_PLATFORM_THREADANNOTATIONS_H_
