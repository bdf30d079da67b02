using System.Reflection;

[assembly: AssemblyTitle("Ostra.Tests")]
