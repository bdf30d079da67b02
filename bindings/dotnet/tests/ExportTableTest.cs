using System;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using NUnit.Framework;

namespace Ostra.Tests
{
    // The imports of both platforms, read from their attributes: a wrong
    // decorated name or convention would only show on the other platform.
    [TestFixture]
    public class ExportTableTest
    {
        private static readonly string[] Exports = {
            "Initialize", "Uninitialize", "SetFowardingInterface", "Enable", "Disable",
            "SetAddressLists", "ValidateRoutes", "WaitForPendingTasksToComplete", "VPNDial",
            "VPNHangUp", "VPNDisconnectByName",
        };

        private static MethodInfo[] Imports(Type exports)
        {
            Type imports = exports.GetNestedType("Imports", BindingFlags.NonPublic);
            return imports.GetMethods(BindingFlags.Static | BindingFlags.NonPublic)
                .Where(m => m.GetCustomAttributes(typeof(DllImportAttribute), false).Any())
                .ToArray();
        }

        private static DllImportAttribute Import(MethodInfo method)
        {
            return (DllImportAttribute)method.GetCustomAttributes(typeof(DllImportAttribute), false)[0];
        }

        // On 32-bit Windows every argument takes four bytes.
        [Test]
        public void WindowsBindsTheDecoratedStdcallNames()
        {
            MethodInfo[] imports = Imports(typeof(WindowsExports));
            CollectionAssert.AreEquivalent(Exports, imports.Select(m => m.Name));
            foreach (MethodInfo method in imports) {
                DllImportAttribute import = Import(method);
                Assert.AreEqual("_" + method.Name + "@" + 4 * method.GetParameters().Length,
                                import.EntryPoint);
                Assert.AreEqual(CallingConvention.StdCall, import.CallingConvention, method.Name);
                Assert.AreEqual("ostra", import.Value);
                Assert.IsTrue(import.ExactSpelling, method.Name);
            }
        }

        [Test]
        public void UnixBindsThePlainNames()
        {
            MethodInfo[] imports = Imports(typeof(UnixExports));
            CollectionAssert.AreEquivalent(Exports, imports.Select(m => m.Name));
            foreach (MethodInfo method in imports) {
                DllImportAttribute import = Import(method);
                Assert.AreEqual(method.Name, import.EntryPoint);
                Assert.AreEqual(CallingConvention.Cdecl, import.CallingConvention, method.Name);
                Assert.AreEqual("ostra", import.Value);
            }
        }

        // Both bind the same parameters, and wide texts as UTF-16.
        [Test]
        public void BothPlatformsPassTheSameArguments()
        {
            foreach (string name in Exports) {
                MethodInfo windows = Imports(typeof(WindowsExports)).Single(m => m.Name == name);
                MethodInfo unix = Imports(typeof(UnixExports)).Single(m => m.Name == name);
                CollectionAssert.AreEqual(windows.GetParameters().Select(p => p.ParameterType),
                                          unix.GetParameters().Select(p => p.ParameterType), name);
                Assert.AreEqual(windows.ReturnType, unix.ReturnType, name);
                if (windows.GetParameters().Any(p => p.ParameterType == typeof(string))) {
                    Assert.AreEqual(CharSet.Unicode, Import(windows).CharSet, name);
                    Assert.AreEqual(CharSet.Unicode, Import(unix).CharSet, name);
                }
            }
        }

        [Test]
        public void ThisPlatformIsChosen()
        {
            Type expected = Environment.OSVersion.Platform == PlatformID.Win32NT
                                ? typeof(WindowsExports)
                                : typeof(UnixExports);
            Assert.IsInstanceOf(expected, NativeExports.Current);
        }
    }
}
