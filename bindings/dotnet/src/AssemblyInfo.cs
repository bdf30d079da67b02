using System.Reflection;
using System.Runtime.CompilerServices;

[assembly: AssemblyTitle("Ostra")]
[assembly: AssemblyDescription("Veltrix Ostra for .NET hosts")]
[assembly: AssemblyVersion("1.0.0.0")]
// The tests check the import tables of both platforms.
[assembly: InternalsVisibleTo("Ostra.Tests")]
