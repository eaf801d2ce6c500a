// Minisign keys and signatures for the update tests, made with Node's own
// Ed25519 and BLAKE2b: the same file formats the program checks.
import { createHash, createPrivateKey, createPublicKey, generateKeyPairSync, randomBytes, sign } from 'node:crypto';

const b64 = (b) => Buffer.from(b).toString('base64');

/** A new key pair: { publicKey: Base64 of the public key file, secretPem, keyId }. */
export function makeKey() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const raw = publicKey.export({ format: 'der', type: 'spki' }).subarray(-32);
  const keyId = randomBytes(8);
  return {
    publicKey: publicKeyFile(raw, keyId),
    secretPem: privateKey.export({ format: 'pem', type: 'pkcs8' }).toString(),
    keyId: keyId.toString('hex')
  };
}

function publicKeyFile(raw, keyId) {
  const line = b64(Buffer.concat([Buffer.from('Ed'), keyId, raw]));
  const id = Buffer.from(keyId).reverse().toString('hex').toUpperCase();
  return b64(`untrusted comment: minisign public key ${id}\n${line}\n`);
}

/** Base64 of the signature file of `data` (pre-hashed, as the signing tool does by default). */
export function signFile(key, data, trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:update.tar.gz`) {
  const secret = createPrivateKey(key.secretPem);
  const keyId = Buffer.from(key.keyId, 'hex');
  const digest = createHash('blake2b512').update(data).digest();
  const sig = sign(null, digest, secret);
  const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), secret);
  const line = b64(Buffer.concat([Buffer.from('ED'), keyId, sig]));
  return b64(`untrusted comment: signature from minisign secret key\n${line}\ntrusted comment: ${trusted}\n${b64(global)}\n`);
}

/** The public key file of a secret key, for a key read back from disk. */
export function publicOf(key) {
  const pub = createPublicKey(createPrivateKey(key.secretPem));
  return publicKeyFile(pub.export({ format: 'der', type: 'spki' }).subarray(-32), Buffer.from(key.keyId, 'hex'));
}
