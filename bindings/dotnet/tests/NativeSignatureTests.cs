// The raw layer against the C API: every export declared once, with the C signature's types as
// the marshaller must see them on 64-bit Windows and Linux alike.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;
using NUnit.Framework;

namespace Vorlix.Tests
{
    [TestFixture]
    public class NativeSignatureTests
    {
        // What each C type must be on the managed side. Pointer-sized C types stay pointer-sized
        // (IntPtr/UIntPtr, arrays, refs), fixed-width ones keep their width: these hold on both
        // the Windows x64 and the System V x86-64 conventions.
        static readonly Dictionary<string, Type> Expected = new Dictionary<string, Type>
        {
            { "void", typeof(void) },
            { "int", typeof(int) },
            { "uint8_t", typeof(byte) },
            { "uint16_t", typeof(ushort) },
            { "uint32_t", typeof(uint) },
            { "size_t", typeof(UIntPtr) },
            { "uint16_t*", typeof(ushort).MakeByRefType() },
            { "uint32_t*", typeof(uint).MakeByRefType() },
            { "size_t*", typeof(UIntPtr).MakeByRefType() },
            { "const uint8_t*", typeof(byte[]) },
            { "uint8_t*", typeof(byte[]) },
            { "char*", typeof(byte[]) },
            { "const char*", typeof(string) },
            { "void*", typeof(IntPtr) },
            { "VORLIX_HANDLE", typeof(IntPtr) },
            { "VORLIX_HANDLE*", typeof(IntPtr).MakeByRefType() },
            { "FlexComPort*", typeof(IntPtr) },
            { "FlexComPort**", typeof(IntPtr).MakeByRefType() },
            { "VorlixAesContext*", typeof(IntPtr) },
            { "VorlixBufferView*", typeof(Native.BufferView).MakeByRefType() },
            { "FlexUSBProbe*", typeof(Native.FlexUSBProbe).MakeByRefType() },
            { "FlexUSBAcceptReply", typeof(Native.FlexUSBAcceptReply) },
            { "FlexUSBAcceptDevice", typeof(Native.FlexUSBAcceptDevice) },
        };

        // Results the library owns are pointers, never strings the marshaller would free.
        static readonly Dictionary<string, Type> ExpectedResult = new Dictionary<string, Type>
        {
            { "const char*", typeof(IntPtr) },
            { "uint8_t*", typeof(IntPtr) },
        };

        static Dictionary<string, MethodInfo> Declared()
        {
            return typeof(Native).GetMethods(BindingFlags.Public | BindingFlags.Static)
                .Where(m => m.GetCustomAttributes(typeof(DllImportAttribute), false).Length > 0)
                .ToDictionary(m => m.Name);
        }

        // name -> (result, parameters), from the JSON the generator writes off the headers.
        static Dictionary<string, KeyValuePair<string, string[]>> Headers()
        {
            string path = Environment.GetEnvironmentVariable("VORLIX_SIGNATURES");
            Assert.IsTrue(path != null && File.Exists(path), "set VORLIX_SIGNATURES to the headers' signature table");
            var table = new Dictionary<string, KeyValuePair<string, string[]>>();
            var entry = new Regex("\"(\\w+)\": \\[\\s*\"([^\"]+)\",\\s*\\[([^\\]]*)\\]\\s*\\]");
            foreach (Match m in entry.Matches(File.ReadAllText(path)))
            {
                string[] parameters = Regex.Matches(m.Groups[3].Value, "\"([^\"]+)\"").Cast<Match>()
                    .Select(p => p.Groups[1].Value).ToArray();
                table[m.Groups[1].Value] = new KeyValuePair<string, string[]>(m.Groups[2].Value, parameters);
            }
            return table;
        }

        static string[] DefNames()
        {
            string path = Environment.GetEnvironmentVariable("VORLIX_DEF_FILE");
            Assert.IsTrue(path != null && File.Exists(path), "set VORLIX_DEF_FILE to the export list");
            return File.ReadAllLines(path).Select(l => l.Split(';')[0].Trim())
                .Where(l => l.Length > 0 && l != "EXPORTS" && !l.StartsWith("LIBRARY")).ToArray();
        }

        [Test]
        public void EveryExportIsDeclaredAndNothingElse()
        {
            var declared = Declared();
            string[] exports = DefNames();
            CollectionAssert.IsEmpty(exports.Where(n => !declared.ContainsKey(n)).ToArray(), "exports without a declaration");
            CollectionAssert.IsEmpty(declared.Keys.Where(n => !exports.Contains(n)).ToArray(), "declarations of no export");
        }

        [Test]
        public void EachDeclarationMatchesItsHeader()
        {
            var declared = Declared();
            var wrong = new List<string>();
            foreach (var export in Headers())
            {
                MethodInfo method;
                if (!declared.TryGetValue(export.Key, out method))
                {
                    wrong.Add(export.Key + ": not declared");
                    continue;
                }
                var import = (DllImportAttribute)method.GetCustomAttributes(typeof(DllImportAttribute), false)[0];
                if (import.Value != Native.Library || import.EntryPoint != export.Key ||
                    import.CallingConvention != CallingConvention.Cdecl)
                    wrong.Add(export.Key + ": imported as " + import.Value + "!" + import.EntryPoint + " " + import.CallingConvention);
                string cResult = export.Value.Key;
                Type result;
                if (!ExpectedResult.TryGetValue(cResult, out result)) result = Expected[cResult];
                if (method.ReturnType != result) wrong.Add(export.Key + ": result " + method.ReturnType + " for " + cResult);
                ParameterInfo[] parameters = method.GetParameters();
                string[] cParameters = export.Value.Value;
                if (parameters.Length != cParameters.Length)
                {
                    wrong.Add(export.Key + ": " + parameters.Length + " parameters for " + cParameters.Length);
                    continue;
                }
                for (int i = 0; i < parameters.Length; i++)
                {
                    Type want;
                    if (!Expected.TryGetValue(cParameters[i], out want))
                        wrong.Add(export.Key + ": C type " + cParameters[i] + " has no expected .NET type");
                    else if (parameters[i].ParameterType != want)
                        wrong.Add(export.Key + " parameter " + i + ": " + parameters[i].ParameterType + " for " + cParameters[i]);
                }
            }
            CollectionAssert.IsEmpty(wrong);
        }

        [Test]
        public void RecordsHaveTheNativeLayout()
        {
            // VorlixBufferView { uint8_t* data; uint16_t length; } and FlexUSBProbe { handle;
            // union of two function pointers; void* user_data; uint8_t probe_command; } on x64.
            Assert.AreEqual(8, IntPtr.Size, "the library ships for 64-bit hosts");
            Assert.AreEqual(16, Marshal.SizeOf(typeof(Native.BufferView)));
            Assert.AreEqual(32, Marshal.SizeOf(typeof(Native.FlexUSBProbe)));
            Assert.AreEqual(24, Marshal.OffsetOf(typeof(Native.FlexUSBProbe), "ProbeCommand").ToInt32());
        }

        [Test]
        public void ValuesCrossTheBoundaryBothWays()
        {
            // A ref u16 carries a running CRC in and out; a u8 result; a string the library owns.
            byte[] digits = System.Text.Encoding.ASCII.GetBytes("123456789");
            ushort crc = 0;
            Native.GetCRC16_Ext(digits, 4, ref crc);
            byte[] rest = digits.Skip(4).ToArray();
            Assert.AreEqual(0x31C3, Native.GetCRC16_Ext(rest, 5, ref crc));
            Assert.AreEqual(0x31C3, crc);
            Assert.AreEqual(0xA1, Native.GetCRC8(digits, 9));
            StringAssert.StartsWith("V", Native.Version);
        }
    }
}
