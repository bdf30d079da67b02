using System.Reflection;
using System.Runtime.CompilerServices;

[assembly: AssemblyTitle("Ostra")]
[assembly: AssemblyDescription("Veltrix Ostra for .NET hosts")]
// The version attributes come from ostra.h, through build.sh.
// The tests check the import tables of both platforms.
[assembly: InternalsVisibleTo("Ostra.Tests")]
